/**
 * A save that waits for a pause in typing. `schedule` restarts the wait, `now` saves at once
 * (cancelling any wait), `flush` saves only if a wait is pending (leaving the screen).
 */
export interface DebouncedSave {
  schedule(): void;
  now(): void;
  flush(): void;
  cancel(): void;
  readonly pending: boolean;
}

export function createDebouncedSave(delayMs: number, save: () => void): DebouncedSave {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    schedule() {
      cancel();
      timer = setTimeout(() => {
        timer = null;
        save();
      }, delayMs);
    },
    now() {
      cancel();
      save();
    },
    flush() {
      if (timer === null) return;
      cancel();
      save();
    },
    cancel,
    get pending() {
      return timer !== null;
    },
  };
}
