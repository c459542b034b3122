import { useId } from 'react';

/** An on/off switch with its label; the whole row toggles. A hint, when given, sits below. */
export function Switch({
  label,
  checked,
  onChange,
  hint,
  disabled = false,
}: {
  label: string;
  checked: boolean;
  onChange(checked: boolean): void;
  hint?: string;
  disabled?: boolean;
}) {
  const id = useId();
  const row = (
    <label className="switch-row" htmlFor={id}>
      <span className="switch-label">{label}</span>
      <input
        id={id}
        type="checkbox"
        role="switch"
        className="switch"
        checked={checked}
        disabled={disabled}
        aria-describedby={hint ? `${id}-hint` : undefined}
        onChange={(e) => onChange(e.target.checked)}
      />
    </label>
  );
  if (!hint) return row;
  return (
    <div className="switch-with-hint">
      {row}
      <p id={`${id}-hint`} className="switch-hint small muted">
        {hint}
      </p>
    </div>
  );
}
