import { currentWindow, type LogicalSize } from '../native';
import {
  capsuleVisible,
  capsuleWindowSize,
  initialPosition,
  keptPosition,
  type CapsuleSituation,
} from './geometry';

type WindowOps = Pick<
  typeof currentWindow,
  'setFocusable' | 'setSize' | 'currentMonitor' | 'setPosition' | 'outerPosition' | 'show' | 'hide'
>;

const ignore = async (op: () => Promise<unknown>) => {
  try {
    await op();
  } catch {
    // Window calls may fail (no compositor, window gone); the next update tries again.
  }
};

async function attempt<T>(op: () => Promise<T>): Promise<T | undefined> {
  try {
    return await op();
  } catch {
    return undefined;
  }
}

/**
 * Keeps the capsule window's size, position and visibility in step with the view. Updates run
 * one at a time; changes that arrive meanwhile are coalesced, so the window always ends in the
 * geometry of the latest situation.
 */
export class CapsuleWindowSync {
  private pending: CapsuleSituation | null = null;
  private running: Promise<void> | null = null;
  private size: LogicalSize | null = null;
  private disposed = false;

  constructor(
    private readonly onMenuReady: () => void,
    private readonly ops: WindowOps = currentWindow,
  ) {}

  update(situation: CapsuleSituation): Promise<void> {
    this.pending = situation;
    this.running ??= this.drain();
    return this.running;
  }

  dispose(): void {
    this.disposed = true;
    this.pending = null;
  }

  /** Resolves once every queued update has been applied. */
  idle(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  private async drain(): Promise<void> {
    try {
      while (this.pending && !this.disposed) {
        const next = this.pending;
        this.pending = null;
        await this.apply(next);
      }
    } finally {
      this.running = null;
    }
  }

  private async apply(situation: CapsuleSituation): Promise<void> {
    const ops = this.ops;
    const size = capsuleWindowSize(situation);
    const visible = capsuleVisible(situation);

    await ignore(() => ops.setFocusable(false));

    const previous = this.size;
    if (previous === null) {
      await ignore(() => ops.setSize(size));
      const monitor = await attempt(() => ops.currentMonitor());
      if (monitor) await ignore(() => ops.setPosition(initialPosition(monitor, size)));
    } else {
      const outer = await attempt(() => ops.outerPosition());
      if (outer) {
        const monitor = await attempt(() => ops.currentMonitor());
        const scale = monitor?.scaleFactor ?? 1;
        await ignore(() =>
          ops.setPosition(keptPosition(outer, scale, previous.height, size.height)),
        );
      }
      await ignore(() => ops.setSize(size));
    }
    this.size = size;

    if (situation.menuOpen) this.onMenuReady();
    await ignore(() => (visible ? ops.show() : ops.hide()));
  }
}
