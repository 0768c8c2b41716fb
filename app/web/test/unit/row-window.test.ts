import { describe, expect, it } from 'vitest';
import { LabelMeter } from '../../src/overlay/labelMeter';
import {
  chooseWindow,
  modelRow,
  paddingFor,
  planRow,
  roughTextWidth,
  RowModeller,
  visibleTiles,
  type PlanInput,
  type RowModel,
  type TextMeter,
  type TileRange,
} from '../../src/overlay/rowWindow';
import { entry } from '../support/snapshots';

/** Whether `range` holds every tile of the view. */
function coversView(model: RowModel, range: TileRange, offset: number, width: number): boolean {
  const seen = visibleTiles(model, offset, width);
  return seen.start === seen.end || (range.start <= seen.start && range.end >= seen.end);
}

/** A meter whose labels measure `perChar` px a character, or as given; it records what it measured. */
class FakeMeter implements TextMeter {
  readonly measured: string[] = [];
  version = 0;
  private readonly widths = new Map<string, number>();
  constructor(private readonly width: (text: string, bold: boolean) => number) {}
  known(text: string, bold: boolean) {
    return this.widths.get(`${bold}|${text}`);
  }
  measure(text: string, bold: boolean) {
    this.measured.push(bold ? `bold ${text}` : text);
    const width = this.width(text, bold);
    this.widths.set(`${bold}|${text}`, width);
    if (!bold) this.version++;
    return width;
  }
}

const measuredAs = (widths: Record<string, number>, bold = 0) => {
  const meter = new FakeMeter((text, isBold) => (widths[text] ?? 0) + (isBold ? bold : 0));
  for (const text of Object.keys(widths)) meter.measure(text, false);
  meter.measured.length = 0;
  return meter;
};

// 100 tiles of one width: labels past the 28 px allowance give 76 + 28 + 16 = 120 px boxes.
const long = (n: number) => Array.from({ length: n }, (_, i) => entry(`t${i}`, { label: `a title long enough to be cut ${i}` }));
const allLong = () => new FakeMeter(() => 500);
const step = 120 + 14;

describe('the row model', () => {
  it('places tiles 14 px apart after 28 px, with 20 px more before a group, labels clamped and floored at the icon', () => {
    const entries = [
      entry('a', { label: 'short' }),
      entry('b', { label: 'mid' }),
      entry('c', { label: 'long', isPinned: true }),
      entry('d', { label: 'tiny', spaceClusterStart: true }),
    ];
    const model = modelRow(entries, 76, -1, measuredAs({ short: 30, mid: 90.5, long: 300, tiny: 10 }));
    expect([...model.widths]).toEqual([92, 106.5, 120, 92]);
    expect([...model.margins]).toEqual([0, 0, 20, 20]);
    expect([...model.lefts]).toEqual([28, 28 + 92 + 14, 134 + 106.5 + 14 + 20, 274.5 + 120 + 14 + 20]);
    expect(model.contentWidth).toBe(428.5 + 92 + 28);
    expect([...model.exact]).toEqual([1, 1, 1, 1]);
  });

  it('measures the bold selection apart and guesses labels not measured yet', () => {
    const entries = [entry('a', { label: 'Mail' }), entry('b', { label: 'Notes' })];
    const meter = measuredAs({ Mail: 70 }, 6);
    meter.measure('Mail', true);
    const model = modelRow(entries, 52, 0, meter);
    expect(model.widths[0]).toBe(76 + 16);
    expect(model.widths[1]).toBe(Math.max(52, roughTextWidth('Notes')) + 16);
    expect([...model.exact]).toEqual([1, 0]);
  });

  it('is two end paddings wide when empty', () => {
    expect(modelRow([], 76, -1, allLong()).contentWidth).toBe(56);
  });
});

describe('a row modelled draw after draw', () => {
  const groups = (n: number) =>
    Array.from({ length: n }, (_, i) => entry(`g${i}`, { label: `label ${'x'.repeat(i % 7)}`, isPinned: i % 4 === 0 }));
  const plain = (model: RowModel) => ({ ...model, lefts: [...model.lefts], widths: [...model.widths], margins: [...model.margins], exact: [...model.exact] });

  it('gives the model a fresh pass gives, as the bold tile, the widths known, the size and the entries change', () => {
    const meter = new FakeMeter((text, bold) => text.length * 6 + (bold ? 9 : 0));
    const modeller = new RowModeller();
    let entries = groups(30);
    const check = (size: number, bold: number) =>
      expect(plain(modeller.model(entries, size, bold, meter))).toEqual(plain(modelRow(entries, size, bold, meter)));
    for (const bold of [-1, 0, 5, 29, 30]) check(52, bold);
    // Labels measured since: plain, then bold.
    for (const e of entries.slice(0, 10)) meter.measure(e.label, false);
    for (const bold of [3, 12, -1]) check(52, bold);
    meter.measure(entries[12].label, true);
    for (const bold of [12, 3]) check(52, bold);
    check(64, 12);
    entries = [...entries.slice(0, 12), entry('new', { label: 'a new label', isOtherGroup: true }), ...entries.slice(12)];
    for (const bold of [12, 13, 0]) check(64, bold);
  });
});

describe('visible tiles', () => {
  const model = modelRow(long(100), 76, -1, allLong());
  it.each([
    ['the start', 0, 300, 0, 3],
    ['a tile cut at the left edge', 28 + 119, 250, 0, 3],
    ['the tile ending at the left edge is out', 28 + 120, 250, 1, 3],
    ['a tile starting at the right edge is out', 0, 28 + step, 0, 1],
    ['the end', model.contentWidth - 28 - 120, 300, 99, 100],
    ['beyond the end', model.contentWidth + 10, 300, 100, 100],
  ])('%s', (_, offset, width, start, end) => {
    expect(visibleTiles(model, offset, width)).toEqual({ start, end });
  });
});

describe('the drawn window', () => {
  const model = modelRow(long(100), 76, -1, allLong());
  const at = (tile: number) => model.lefts[tile];

  it('draws the overscan on both sides, clamped at the ends', () => {
    expect(chooseWindow(model, 0, 400, null, 4)).toEqual({ start: 0, end: 7 });
    expect(chooseWindow(model, at(50), 400, null, 4)).toEqual({ start: 46, end: 57 });
    expect(chooseWindow(model, model.contentWidth - 400, 400, null, 4)).toEqual({ start: 93, end: 100 });
  });

  it('keeps the last window while it holds half the overscan, then moves', () => {
    const last = { start: 46, end: 57 };
    expect(chooseWindow(model, at(52), 400, last, 4)).toBe(last);
    expect(chooseWindow(model, at(53), 400, last, 4)).toEqual({ start: 49, end: 60 });
    expect(chooseWindow(model, at(47), 400, last, 4)).toEqual({ start: 43, end: 54 });
  });

  it('drops a last window that grew much larger than the view needs', () => {
    expect(chooseWindow(model, at(50), 400, { start: 0, end: 100 }, 4)).toEqual({ start: 46, end: 57 });
  });

  it('pads each side by exactly the tiles it leaves out', () => {
    const entries = long(30).map((e, i) => (i % 7 === 3 ? { ...e, isOtherGroup: true, label: 'x' } : e));
    const m = modelRow(entries, 64, -1, new FakeMeter((text) => (text === 'x' ? 5 : 500)));
    for (const range of [
      { start: 0, end: 30 },
      { start: 4, end: 11 },
      { start: 3, end: 30 },
      { start: 0, end: 1 },
    ]) {
      const { left, right } = paddingFor(m, range);
      let drawn = 0;
      for (let i = range.start; i < range.end; i++) drawn += (i > range.start ? 14 + m.margins[i] : m.margins[i]) + m.widths[i];
      expect(left + drawn + right).toBeCloseTo(m.contentWidth, 9);
      expect(left).toBeCloseTo(m.lefts[range.start] - m.margins[range.start], 9);
    }
    expect(paddingFor(m, { start: 0, end: 30 })).toEqual({ left: 28, right: 28 });
  });
});

describe('planning a draw', () => {
  const input = (over: Partial<PlanInput>): PlanInput => ({
    entries: long(100),
    size: 76,
    selected: 0,
    boldSelection: false,
    view: { offset: 0, width: 400 },
    followSelection: true,
    previous: null,
    drawnIds: new Set(),
    meter: allLong(),
    ...over,
  });

  it('follows the selection to the far end and measures only the labels drawn there', () => {
    const meter = allLong();
    const plan = planRow(input({ selected: 90, meter }));
    const end = plan.model.lefts[90] + plan.model.widths[90] + 28;
    expect(plan.range.start).toBeLessThanOrEqual(90);
    expect(plan.range.end).toBeGreaterThan(90);
    expect(coversView(plan.model, plan.range, end - 400, 400)).toBe(true);
    expect(meter.measured).toHaveLength(plan.range.end - plan.range.start);
    expect(meter.measured).toContain('a title long enough to be cut 90');
    expect(plan.shift).toBe(0);
  });

  it('without following, draws where the view is, whatever is selected', () => {
    const plan = planRow(input({ selected: 90, followSelection: false, view: { offset: step * 40, width: 400 } }));
    expect(plan.range.start).toBeLessThanOrEqual(40);
    expect(plan.range.end).toBeLessThan(90);
  });

  it('measures the selected label bold in the active row', () => {
    const meter = allLong();
    planRow(input({ selected: 2, boldSelection: true, meter }));
    expect(meter.measured).toContain('bold a title long enough to be cut 2');
    expect(meter.measured).not.toContain('a title long enough to be cut 2');
  });

  it('shifts the view by what measuring changed before the tiles still drawn', () => {
    // Short labels guessed narrower than they measure: a view moved back to
    // tile 45 draws from before it and measures those labels, which pushes
    // tile 45 right.
    const entries = Array.from({ length: 100 }, (_, i) => entry(`s${i}`, { label: `lbl${i}` }));
    const meter = new FakeMeter(() => 100);
    for (let i = 45; i < 70; i++) meter.measure(`lbl${i}`, false);
    const guessed = modelRow(entries, 76, -1, meter);
    const plan = planRow(
      input({
        entries,
        meter,
        followSelection: false,
        view: { offset: guessed.lefts[45], width: 400 },
        previous: { start: 45, end: 70 },
        drawnIds: new Set(entries.slice(45, 70).map((e) => e.id)),
      }),
    );
    expect(plan.range.start).toBeLessThan(45);
    expect(plan.shift).toBeCloseTo(plan.model.lefts[45] - guessed.lefts[45], 9);
    expect(plan.shift).toBeGreaterThan(0);
    // The view shifted with it still starts at tile 45.
    expect(visibleTiles(plan.model, guessed.lefts[45] + plan.shift, 400).start).toBe(45);
  });

  it('does not shift when no tile stays drawn', () => {
    const entries = Array.from({ length: 100 }, (_, i) => entry(`s${i}`, { label: `lbl${i}` }));
    const plan = planRow(input({ entries, meter: new FakeMeter(() => 100), selected: 80 }));
    expect(plan.shift).toBe(0);
  });
});

describe('the label meter', () => {
  it('measures each label once per weight and remembers it', () => {
    const calls: string[] = [];
    const meter = new LabelMeter((text, bold) => {
      calls.push(`${bold}:${text}`);
      return text.length * (bold ? 7 : 6);
    });
    expect(meter.known('Mail', false)).toBeUndefined();
    expect(meter.measure('Mail', false)).toBe(24);
    expect(meter.measure('Mail', false)).toBe(24);
    expect(meter.measure('Mail', true)).toBe(28);
    expect(meter.known('Mail', false)).toBe(24);
    expect(meter.known('Mail', true)).toBe(28);
    expect(calls).toEqual(['false:Mail', 'true:Mail']);
  });

  it('changes its version with each regular width it learns, which is what a row model rests on', () => {
    const meter = new LabelMeter((text) => text.length);
    const versions = [meter.version];
    meter.measure('Mail', false);
    versions.push(meter.version);
    meter.measure('Mail', false);
    meter.measure('Mail', true);
    versions.push(meter.version);
    meter.measure('Notes', false);
    versions.push(meter.version);
    expect(new Set(versions).size).toBe(3);
    expect(versions[1]).toBe(versions[2]);
  });
});
