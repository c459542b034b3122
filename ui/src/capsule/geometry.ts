import type { LogicalSize, MonitorInfo, Position } from '../native';

/** Transparent margin around the pill box on every side of the capsule window. */
export const WINDOW_MARGIN = 12;
/** Gap between the capsule window's bottom edge and the bottom of the monitor at first placement. */
export const BOTTOM_OFFSET = 80;

export interface CapsuleSituation {
  pipelineState: string;
  /** An error text is shown. */
  hasError: boolean;
  menuOpen: boolean;
  autoHide: boolean;
  /** The text went to the clipboard and the capsule says so. */
  copied?: boolean;
  /** The error shown also says that the recording was kept. */
  kept?: boolean;
  /** The width the words heard so far take on one line, in pixels (0 or absent: none shown). */
  words?: number;
}

/** The widest the pill grows for the words while speaking. */
export const WORDS_MAX_WIDTH = 440;
/** The pill grows for words in steps, so the window is not resized for every letter. */
export const WORDS_STEP = 24;

/** `base` wide, or wider for `words` beside `chrome` (what else the row holds), up to the limit. */
function withWords(base: number, chrome: number, words: number | undefined): number {
  if (!words || words <= 0) return base;
  const wanted = Math.ceil((chrome + words) / WORDS_STEP) * WORDS_STEP;
  return Math.min(WORDS_MAX_WIDTH, Math.max(base, wanted));
}

/** The pill box for a situation; the first matching row wins. */
export function capsuleBox({
  pipelineState,
  hasError,
  menuOpen,
  copied,
  kept,
  words,
}: CapsuleSituation): LogicalSize {
  if (menuOpen) return { width: 220, height: 220 };
  if (hasError) return { width: kept ? 360 : 200, height: 36 };
  if (copied) return { width: 300, height: 36 };
  switch (pipelineState) {
    case 'recording':
      // The dot, the meter, the timer, the cancel button and the gaps take 152 px beside the
      // words.
      return { width: withWords(200, 152, words), height: 36 };
    case 'transcribing':
      // The spinner, the caret and the cancel button take 84 px beside the words.
      return { width: withWords(220, 84, words), height: 36 };
    case 'polishing':
      return { width: 220, height: 36 };
    case 'outputting':
      return { width: 120, height: 36 };
    default:
      return { width: 36, height: 36 };
  }
}

export function capsuleWindowSize(situation: CapsuleSituation): LogicalSize {
  const box = capsuleBox(situation);
  return { width: box.width + 2 * WINDOW_MARGIN, height: box.height + 2 * WINDOW_MARGIN };
}

export function capsuleVisible({
  autoHide,
  menuOpen,
  hasError,
  pipelineState,
  copied,
}: CapsuleSituation) {
  return !autoHide || menuOpen || hasError || copied === true || pipelineState !== 'idle';
}

/**
 * First placement: horizontally centred, bottom edge 80 px above the monitor's bottom, in the
 * desktop's logical coordinates (the monitor's own origin is not added).
 */
export function initialPosition(monitor: MonitorInfo, size: LogicalSize): Position {
  const width = monitor.width / monitor.scaleFactor;
  const height = monitor.height / monitor.scaleFactor;
  return {
    x: Math.round(width / 2 - size.width / 2),
    y: Math.round(height - size.height - BOTTOM_OFFSET),
  };
}

/** A window's centre, in logical pixels. */
export interface Centre {
  x: number;
  y: number;
}

/** Where the centre of a window of `size` lies when its top-left corner is at `outer`. */
export function centreOf(outer: Position, scaleFactor: number, size: LogicalSize): Centre {
  return { x: outer.x / scaleFactor + size.width / 2, y: outer.y / scaleFactor + size.height / 2 };
}

/**
 * Later updates keep the window's centre where it is (where the user dragged it), so the pill
 * grows and shrinks evenly on both sides. A window whose centre is on the desktop's positive side
 * does not grow past its left or top edge; it keeps the centre it was given, so it comes back to
 * the same place when it shrinks again.
 */
export function centredPosition(centre: Centre, size: LogicalSize): Position {
  const x = Math.round(centre.x - size.width / 2);
  const y = Math.round(centre.y - size.height / 2);
  return { x: centre.x >= 0 ? Math.max(0, x) : x, y: centre.y >= 0 ? Math.max(0, y) : y };
}
