// Which tiles of a long row are drawn. A row draws the tiles in and near its
// scroller's view; the tiles before and after stand in as the row's padding,
// sized by a model of each tile's width, so a row of thousands of tabs costs
// a screenful of tiles. The model follows the stylesheet's tile box: an icon
// frame of the row's size, 8 px padding, a label at most 28 px wider than
// the frame, 14 px between tiles, 20 px more before a group's first tile and
// 28 px at either end of the row.

import type { EntryDto } from '../state';
import { autoScrollTarget } from './layout';

export const ROW_END_PADDING = 28;
export const TILE_GAP = 14;
export const TILE_PADDING = 8;
export const GROUP_SEPARATION = 20;
export const LABEL_EXTRA = 28;
/** Tiles drawn beyond each side of the view. */
export const OVERSCAN_TILES = 16;

/** Label widths in px: what is known already, and measuring what is not. */
export interface TextMeter {
  known(text: string, bold: boolean): number | undefined;
  measure(text: string, bold: boolean): number;
  /** Changes whenever a width of the regular weight becomes known or is forgotten. */
  readonly version: number;
}

/** A guess for a label not measured yet: about the mean advance of the label font. */
export function roughTextWidth(text: string): number {
  return text.length * 6.5;
}

/** Whether the tile is the first of a group and so stands apart from the one before. */
export function startsGroup(entry: EntryDto): boolean {
  return entry.isMinimizedGroup || entry.isOtherGroup || entry.isPinned || entry.spaceClusterStart;
}

/** The tile's border-box width for a label `textWidth` px wide. */
export function tileBoxWidth(size: number, textWidth: number): number {
  return Math.max(size, Math.min(textWidth, size + LABEL_EXTRA)) + 2 * TILE_PADDING;
}

export interface RowModel {
  /** Border-box left edge of each tile, from the row's left edge. */
  lefts: Float64Array;
  /** Border-box width of each tile. */
  widths: Float64Array;
  /** Margin before each tile (the group separation). */
  margins: Float64Array;
  /** The row's whole width, end paddings included. */
  contentWidth: number;
  /** Tiles whose label width is known rather than guessed. */
  exact: Uint8Array;
}

/** The model of a row; `boldIndex` is the tile whose label is drawn bold (the active selection), or -1. */
export function modelRow(entries: readonly EntryDto[], size: number, boldIndex: number, meter: TextMeter): RowModel {
  const n = entries.length;
  const lefts = new Float64Array(n);
  const widths = new Float64Array(n);
  const margins = new Float64Array(n);
  const exact = new Uint8Array(n);
  let x = ROW_END_PADDING;
  for (let i = 0; i < n; i++) {
    const entry = entries[i];
    const known = meter.known(entry.label, i === boldIndex);
    exact[i] = known === undefined ? 0 : 1;
    margins[i] = startsGroup(entry) ? GROUP_SEPARATION : 0;
    if (i > 0) x += TILE_GAP;
    x += margins[i];
    lefts[i] = x;
    widths[i] = tileBoxWidth(size, known ?? roughTextWidth(entry.label));
    x += widths[i];
  }
  return { lefts, widths, margins, exact, contentWidth: n > 0 ? x + ROW_END_PADDING : 2 * ROW_END_PADDING };
}

/** The model of a row with the label of tile `bold` drawn bold, from its model with none bold. */
function withBold(base: RowModel, entries: readonly EntryDto[], size: number, bold: number, meter: TextMeter): RowModel {
  if (bold < 0 || bold >= entries.length) return base;
  const label = entries[bold].label;
  const known = meter.known(label, true);
  const width = tileBoxWidth(size, known ?? roughTextWidth(label));
  const exact = known === undefined ? 0 : 1;
  const delta = width - base.widths[bold];
  if (delta === 0 && base.exact[bold] === exact) return base;
  const model = {
    lefts: base.lefts.slice(),
    widths: base.widths.slice(),
    margins: base.margins,
    exact: base.exact.slice(),
    contentWidth: base.contentWidth + delta,
  };
  model.widths[bold] = width;
  model.exact[bold] = exact;
  for (let i = bold + 1; i < model.lefts.length; i++) model.lefts[i] += delta;
  return model;
}

/**
 * Models one row's tiles draw after draw. A key press mostly only moves the
 * selection, so the model of the row with no label bold is kept while the
 * entries, the size and the known regular widths stay the same, and the bold
 * label is applied to it: the same model `modelRow` gives, without a pass
 * over every entry.
 */
export class RowModeller {
  private base: { entries: readonly EntryDto[]; size: number; version: number; model: RowModel } | null = null;

  model(entries: readonly EntryDto[], size: number, boldIndex: number, meter: TextMeter): RowModel {
    let base = this.base;
    if (!base || base.entries !== entries || base.size !== size || base.version !== meter.version) {
      base = { entries, size, version: meter.version, model: modelRow(entries, size, -1, meter) };
      this.base = base;
    }
    return withBold(base.model, entries, size, boldIndex, meter);
  }
}

/** A run of tiles [start, end). */
export interface TileRange {
  start: number;
  end: number;
}

/** The tiles that show any part in the view [offset, offset + width); empty (start = end) when none. */
export function visibleTiles(model: RowModel, offset: number, width: number): TileRange {
  const { lefts, widths } = model;
  const n = lefts.length;
  // First tile whose right edge is past the view's left edge.
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (lefts[mid] + widths[mid] > offset) hi = mid;
    else lo = mid + 1;
  }
  const start = lo;
  // First tile that starts at or past the view's right edge.
  hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (lefts[mid] >= offset + width) hi = mid;
    else lo = mid + 1;
  }
  return { start, end: Math.max(start, lo) };
}

/**
 * The tiles to draw for the view: the visible ones and `overscan` more on
 * either side. The last window is kept while it still holds half the
 * overscan on either side and is not much larger, so small moves redraw
 * nothing.
 */
export function chooseWindow(
  model: RowModel,
  offset: number,
  width: number,
  previous: TileRange | null,
  overscan = OVERSCAN_TILES,
): TileRange {
  const n = model.lefts.length;
  const seen = visibleTiles(model, offset, width);
  if (previous && previous.end <= n) {
    const half = overscan >> 1;
    const holds = previous.start <= Math.max(0, seen.start - half) && previous.end >= Math.min(n, seen.end + half);
    const drawn = previous.end - previous.start;
    if (holds && drawn <= seen.end - seen.start + 3 * overscan) return previous;
  }
  return { start: Math.max(0, seen.start - overscan), end: Math.min(n, seen.end + overscan) };
}

/** The row's padding that stands for the tiles left out on either side. */
export function paddingFor(model: RowModel, range: TileRange): { left: number; right: number } {
  const { lefts, widths, margins, contentWidth } = model;
  if (range.start >= range.end) return { left: ROW_END_PADDING, right: contentWidth - ROW_END_PADDING };
  const last = range.end - 1;
  return {
    left: lefts[range.start] - margins[range.start],
    right: contentWidth - (lefts[last] + widths[last]),
  };
}

export interface RowView {
  /** The scroller's offset. */
  offset: number;
  /** The scroller's visible width. */
  width: number;
}

export interface RowPlan {
  model: RowModel;
  range: TileRange;
  /**
   * Px to add to the scroll offset before drawing: labels measured for this
   * draw changed the widths of tiles before the ones still on screen from
   * the last draw, and those must not move.
   */
  shift: number;
}

export interface PlanInput {
  entries: readonly EntryDto[];
  size: number;
  /** The selected tile, or -1. */
  selected: number;
  /** Whether the selected label is bold (the active row). */
  boldSelection: boolean;
  view: RowView;
  /** Whether the view will be scrolled to the selected tile after drawing. */
  followSelection: boolean;
  previous: TileRange | null;
  /** Ids of the tiles drawn last time. */
  drawnIds: ReadonlySet<string>;
  meter: TextMeter;
  /** The row's modeller, kept from draw to draw; without one the row is modelled afresh. */
  modeller?: RowModeller;
}

/**
 * Plans a draw: models the row, predicts where following the selection
 * scrolls to, picks the window there and measures its labels. Measuring
 * refines the model, which can move the window, so it repeats until the
 * window's labels are all measured (a few rounds at most).
 */
export function planRow(input: PlanInput): RowPlan {
  const { entries, size, view, meter } = input;
  const n = entries.length;
  const selected = input.selected >= 0 && input.selected < n ? input.selected : -1;
  const bold = input.boldSelection ? selected : -1;
  const modeller = input.modeller ?? new RowModeller();
  let model = modeller.model(entries, size, bold, meter);
  let shift = 0;
  let range: TileRange = { start: 0, end: 0 };
  for (let round = 0; round < 4; round++) {
    let offset = view.offset + shift;
    if (input.followSelection && selected >= 0) {
      const box = { offset, visibleWidth: view.width, contentWidth: model.contentWidth };
      const target = autoScrollTarget(box, model.lefts[selected] - offset, model.widths[selected]);
      if (target !== null) offset = target;
    }
    range = chooseWindow(model, offset, view.width, input.previous);
    let measured = false;
    for (let i = range.start; i < range.end; i++) {
      if (model.exact[i]) continue;
      meter.measure(entries[i].label, i === bold);
      measured = true;
    }
    if (!measured) break;
    const refined = modeller.model(entries, size, bold, meter);
    shift += shiftBeforeKept(entries, model, refined, range, input.drawnIds);
    model = refined;
  }
  return { model, range, shift };
}

/** How far the first tile drawn both last time and now moved between two models of the row. */
function shiftBeforeKept(
  entries: readonly EntryDto[],
  before: RowModel,
  after: RowModel,
  range: TileRange,
  drawnIds: ReadonlySet<string>,
): number {
  for (let i = range.start; i < range.end; i++) {
    if (drawnIds.has(entries[i].id)) return after.lefts[i] - before.lefts[i];
  }
  return 0;
}
