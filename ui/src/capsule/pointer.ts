/** Movement beyond which a press on the pill becomes a drag of the window. */
export const DRAG_THRESHOLD_PX = 5;

/**
 * Tells a click on the pill from a drag of the window. Feed it the primary button's down, move
 * and up positions; it says when to start the system drag and whether the release is a click.
 */
export class PointerGesture {
  private origin: { x: number; y: number } | null = null;
  private dragging = false;

  down(x: number, y: number): void {
    this.origin = { x, y };
    this.dragging = false;
  }

  /** True exactly once per press: when the pointer has moved far enough to start a drag. */
  move(x: number, y: number): boolean {
    if (!this.origin || this.dragging) return false;
    const dx = Math.abs(x - this.origin.x);
    const dy = Math.abs(y - this.origin.y);
    if (dx <= DRAG_THRESHOLD_PX && dy <= DRAG_THRESHOLD_PX) return false;
    this.origin = null;
    this.dragging = true;
    return true;
  }

  /** 'click' for a release without a drag, 'drag' after a drag (which ends here). */
  up(): 'click' | 'drag' {
    const wasDrag = this.dragging;
    this.origin = null;
    this.dragging = false;
    return wasDrag ? 'drag' : 'click';
  }
}
