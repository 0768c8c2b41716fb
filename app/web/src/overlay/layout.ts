// Sizes and the arithmetic of the overlay's layout, kept apart from the
// components so the numbers can be checked without a browser.

export const OVERLAY_TOP_PADDING = 20;
export const PREVIEW_GAP = 14;
export const PREVIEW_MARGIN = 24;
export const TILE_MAX = 76;
export const TILE_STEP = 12;
export const TILE_MIN = 40;
export const AUTO_SCROLL_MARGIN = 28;
export const NUDGE_PERIOD_MS = 900;

export function tileSizeForDepth(depth: number): number {
  return Math.max(TILE_MIN, TILE_MAX - depth * TILE_STEP);
}

/** The first character of the trimmed label in upper case, or "?" for a blank label. */
export function labelInitial(label: string): string {
  const first = Array.from(label.trim())[0];
  return first === undefined ? '?' : first.toUpperCase();
}

export interface ScrollBox {
  /** Current scroll offset. */
  offset: number;
  visibleWidth: number;
  contentWidth: number;
}

export function maxScroll(box: ScrollBox): number {
  return Math.max(0, box.contentWidth - box.visibleWidth);
}

export function scrollability(box: ScrollBox): { left: boolean; right: boolean } {
  return { left: box.offset > 1, right: box.offset < maxScroll(box) - 1 };
}

/**
 * The offset that brings a tile into view with `AUTO_SCROLL_MARGIN` beside it,
 * or null when it is already in view. `tileLeft` is the tile's left edge
 * relative to the scroller's visible left edge.
 */
export function autoScrollTarget(box: ScrollBox, tileLeft: number, tileWidth: number): number | null {
  const left = box.offset;
  const right = left + box.visibleWidth;
  const start = left + tileLeft;
  const end = start + tileWidth;
  let target: number;
  if (start - AUTO_SCROLL_MARGIN < left) target = start - AUTO_SCROLL_MARGIN;
  else if (end + AUTO_SCROLL_MARGIN > right) target = end + AUTO_SCROLL_MARGIN - box.visibleWidth;
  else return null;
  if (target === box.offset) return null;
  const clamped = Math.min(Math.max(target, 0), maxScroll(box));
  return clamped === box.offset ? null : clamped;
}

export function scrollStep(visibleWidth: number): number {
  return Math.max(120, 0.75 * visibleWidth);
}

export interface PreviewRoom {
  width: number;
  height: number;
}

export function measurePreviewRoom(panelBottom: number, windowWidth: number, windowHeight: number): PreviewRoom {
  const bottom = panelBottom + PREVIEW_GAP;
  return {
    width: Math.max(80, Math.floor(windowWidth - 2 * PREVIEW_MARGIN)),
    height: Math.max(80, Math.floor(windowHeight - PREVIEW_MARGIN - bottom)),
  };
}

/** The safe top from the native answer: a finite number above 0, else 0. */
export function safeTopFrom(answer: unknown): number {
  return typeof answer === 'number' && Number.isFinite(answer) && answer > 0 ? answer : 0;
}

/** Every row's selected index joined with ",". */
export function joinedSelection(rows: ReadonlyArray<{ selectedIndex: number }>): string {
  return rows.map((row) => row.selectedIndex).join(',');
}
