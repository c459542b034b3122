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
}

/** The pill box for a situation; the first matching row wins. */
export function capsuleBox({
  pipelineState,
  hasError,
  menuOpen,
  copied,
  kept,
}: CapsuleSituation): LogicalSize {
  if (menuOpen) return { width: 220, height: 220 };
  if (hasError) return { width: kept ? 360 : 200, height: 36 };
  if (copied) return { width: 300, height: 36 };
  switch (pipelineState) {
    case 'recording':
      return { width: 200, height: 36 };
    case 'transcribing':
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

/** Later updates keep the left edge and the vertical centre where the window is now. */
export function keptPosition(
  outer: Position,
  scaleFactor: number,
  previousHeight: number,
  nextHeight: number,
): Position {
  return {
    x: Math.round(outer.x / scaleFactor),
    y: Math.round(outer.y / scaleFactor + previousHeight / 2 - nextHeight / 2),
  };
}
