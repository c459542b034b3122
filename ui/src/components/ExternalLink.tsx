import type { ReactNode } from 'react';
import { openUrl } from '../native';

/** A link that opens in the default browser instead of inside the window. */
export function ExternalLink({
  href,
  children,
  className,
}: {
  href: string;
  children: ReactNode;
  className?: string;
}) {
  return (
    <a
      href={href}
      className={className ?? 'link'}
      onClick={(e) => {
        e.preventDefault();
        openUrl(href).catch((error: unknown) => console.error('Failed to open link:', error));
      }}
    >
      {children}
    </a>
  );
}
