// Widths of tile labels, measured on a canvas in the label's font instead of
// laid out in the page, and remembered for the page's lifetime.

import { roughTextWidth, type TextMeter } from './rowWindow';

/** The tile label's font size and its weight when the tile is the active selection. */
const LABEL_FONT_SIZE = '12px';
const BOLD_WEIGHT = 600;
/** Enough for every label of many showings; past it the memory starts over. */
const REMEMBERED_MAX = 50_000;

type Measure = (text: string, bold: boolean) => number;

export class LabelMeter implements TextMeter {
  private readonly widths = [new Map<string, number>(), new Map<string, number>()];
  version = 0;

  constructor(private readonly measureText: Measure) {}

  known(text: string, bold: boolean): number | undefined {
    return this.widths[bold ? 1 : 0].get(text);
  }

  measure(text: string, bold: boolean): number {
    const memory = this.widths[bold ? 1 : 0];
    let width = memory.get(text);
    if (width === undefined) {
      if (memory.size >= REMEMBERED_MAX) memory.clear();
      width = this.measureText(text, bold);
      memory.set(text, width);
      if (!bold) this.version++;
    }
    return width;
  }
}

/** Layout sizes text in 1/64 px steps, rounding up. */
function toLayoutUnits(width: number): number {
  return Math.ceil(width * 64) / 64;
}

/** Measures in `fontFamily` on an offscreen canvas; without one (outside a browser), guesses. */
export function canvasMeasure(fontFamily: string): Measure {
  const context = (font: string) => {
    const drawing = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(1, 1).getContext('2d') : null;
    if (drawing) drawing.font = font;
    return drawing;
  };
  // One canvas per weight: setting a canvas's font parses it again.
  const regular = context(`${LABEL_FONT_SIZE} ${fontFamily}`);
  const bold = context(`${BOLD_WEIGHT} ${LABEL_FONT_SIZE} ${fontFamily}`);
  if (!regular || !bold) return (text) => roughTextWidth(text);
  return (text, isBold) => toLayoutUnits((isBold ? bold : regular).measureText(text).width);
}

let shared: LabelMeter | null = null;

/** The page's meter, in the font the overlay's root element gives its labels. */
export function labelMeter(): LabelMeter {
  if (!shared) {
    const root = document.querySelector('.app-root') ?? document.body;
    shared = new LabelMeter(canvasMeasure(getComputedStyle(root).fontFamily));
  }
  return shared;
}
