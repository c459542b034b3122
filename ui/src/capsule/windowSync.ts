import { currentWindow, type LogicalSize, type Position } from '../native';
import {
  capsuleVisible,
  capsuleWindowSize,
  initialPosition,
  centredPosition,
  centreOf,
  type CapsuleSituation,
  type Centre,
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

const samePlace = (outer: Position, scale: number, at: Position) =>
  Math.abs(outer.x / scale - at.x) < 1 && Math.abs(outer.y / scale - at.y) < 1;

/**
 * Keeps the capsule window's size, position and visibility in step with the view. Updates run
 * one at a time; changes that arrive meanwhile are coalesced, so the window always ends in the
 * geometry of the latest situation.
 */
export class CapsuleWindowSync {
  private pending: CapsuleSituation | null = null;
  private running: Promise<void> | null = null;
  private size: LogicalSize | null = null;
  private placed: { centre: Centre; at: Position } | null = null;
  private disposed = false;

  constructor(
    private readonly onMenuReady: () => void,
    private readonly ops: WindowOps = currentWindow,
    /** Told the window size each update has asked for, once it has been asked. */
    private readonly onResized?: (size: LogicalSize) => void,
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

    // Only the open menu takes input (the shell then holds the keyboard and pointer for it, as
    // for any popup menu); otherwise the capsule never takes the focus from the user's program.
    // During a dictation not even the menu does: the words go into the focused window.
    await ignore(() => ops.setFocusable(situation.menuOpen && situation.pipelineState === 'idle'));

    const previous = this.size;
    if (previous === null) {
      await ignore(() => ops.setSize(size));
      const monitor = await attempt(() => ops.currentMonitor());
      if (monitor) await ignore(() => ops.setPosition(initialPosition(monitor, size)));
    } else {
      const outer = await attempt(() => ops.outerPosition());
      const monitor = outer ? await attempt(() => ops.currentMonitor()) : undefined;
      let moved: Promise<void> = Promise.resolve();
      if (outer) {
        const scale = monitor?.scaleFactor ?? 1;
        // Where the window was put last time, unless the user has dragged it since: a window
        // held off a screen edge keeps the centre it had, not the one the edge gave it.
        const placed = this.placed;
        const centre =
          placed && samePlace(outer, scale, placed.at)
            ? placed.centre
            : centreOf(outer, scale, previous);
        const at = centredPosition(centre, size);
        this.placed = { centre, at };
        // The move and the resize leave together, so the shell applies both before it draws
        // the window again: awaiting the move first showed the old size at the new place.
        moved = ignore(() => ops.setPosition(at));
      }
      await Promise.all([moved, ignore(() => ops.setSize(size))]);
    }
    this.size = size;
    this.onResized?.(size);

    if (situation.menuOpen) this.onMenuReady();
    await ignore(() => (visible ? ops.show() : ops.hide()));
  }
}
