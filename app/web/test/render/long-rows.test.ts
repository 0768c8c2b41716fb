import { describe, expect, it } from 'vitest';
import type { EntryDto } from '../../src/state';
import { entry, row, snapshot } from '../support/snapshots';
import type { Overlay } from './harness';
import { pagesForTests } from './pages';

const overlay = pagesForTests();

const tabs = (n: number) =>
  Array.from({ length: n }, (_, i) => entry(`tab::1::${i}`, { label: `Tab ${i}: an article about something worth reading` }));

/** Labels of every kind of width, with group starts among them. */
const LABELS = ['Mail', 'Notes — draft', 'A much longer document title that is cut', 'Café Menü', 'x', 'Terminal', 'README.md', 'Q3 numbers'];
const mixed = (n: number): EntryDto[] =>
  Array.from({ length: n }, (_, i) =>
    entry(i % 3 === 0 ? `tab::1::${i}` : String(1000 + i), {
      label: `${LABELS[i % LABELS.length]}${i % 5 === 0 ? ` ${i}` : ''}`,
      isPinned: i % 13 === 7,
      spaceClusterStart: i % 17 === 9,
    }),
  );

/** The drawn tiles of a row, their layout boxes and the scroller's. */
async function drawn(o: Overlay, depth = 0) {
  return o.page.locator(`.switcher-row[data-depth="${depth}"]`).evaluate((r) => {
    const s = r.parentElement!;
    const tiles = [...r.children] as HTMLElement[];
    return {
      scroller: { left: s.scrollLeft, width: s.clientWidth, content: s.scrollWidth },
      tiles: tiles.map((t) => ({ id: t.dataset.entryId!, left: t.offsetLeft, width: t.offsetWidth, classes: t.className })),
    };
  });
}

describe('long rows', () => {
  it('draw the tiles near the view, and follow the selection to the far end and back', async () => {
    const o = await overlay({ viewport: { width: 1280, height: 800 } });
    const entries = tabs(2000);
    await o.push(snapshot([row(entries, 0)]));
    let d = await drawn(o);
    expect(d.tiles.length).toBeGreaterThan(8);
    expect(d.tiles.length).toBeLessThan(80);
    expect(d.tiles[0]).toMatchObject({ id: 'tab::1::0', classes: 'tile tile-selected tile-selected-active tile-tab', left: 28 });
    // Every tab is as wide, so the whole row is 2,000 of them.
    const w = d.tiles[1].width;
    expect(d.scroller.content).toBe(28 + 2000 * w + 1999 * 14 + 28);

    await o.push(snapshot([row(entries, 1500)]));
    d = await drawn(o);
    const selected = d.tiles.find((t) => t.id === 'tab::1::1500')!;
    expect(selected.classes).toContain('tile-selected-active');
    expect(selected.left).toBe(28 + 1500 * (w + 14));
    expect(d.scroller.left + d.scroller.width - (selected.left + selected.width)).toBe(28);
    expect(d.tiles.filter((t) => t.classes.includes('tile-selected'))).toHaveLength(1);

    await o.push(snapshot([row(entries, 0)]));
    d = await drawn(o);
    expect(d.scroller.left).toBe(0);
    expect(d.tiles[0]).toMatchObject({ id: 'tab::1::0', left: 28 });
    await expect.poll(() => o.page.locator('.switcher-row-scroll-button-left').isDisabled()).toBe(true);
  });

  it('draw the tiles a fully drawn row has, as wide and as far apart, and in place once back at the start', async () => {
    const entries = mixed(90);
    // Wide enough to draw all 90: where each tile sits from the first.
    const wide = await overlay({ viewport: { width: 12000, height: 600 } });
    await wide.push(snapshot([row(entries, 60)]));
    const all = await drawn(wide);
    expect(all.tiles).toHaveLength(90);
    const truth = new Map(all.tiles.map((t) => [t.id, { left: t.left - all.tiles[0].left + 28, width: t.width }]));

    const o = await overlay({ viewport: { width: 1000, height: 600 } });
    await o.push(snapshot([row(entries, 60)]));
    const far = await drawn(o);
    expect(far.tiles.length).toBeLessThan(90);
    const first = far.tiles[0];
    const index = entries.findIndex((e) => e.id === first.id);
    expect(far.tiles.map((t) => t.id)).toEqual(entries.slice(index, index + far.tiles.length).map((e) => e.id));
    // Offsets are whole pixels, so a tile can sit a pixel off.
    for (const t of far.tiles) {
      expect(t.width, t.id).toBe(truth.get(t.id)!.width);
      expect(Math.abs(t.left - first.left - (truth.get(t.id)!.left - truth.get(first.id)!.left)), t.id).toBeLessThanOrEqual(1);
    }

    await o.push(snapshot([row(entries, 0)]));
    const back = await drawn(o);
    expect(back.scroller.left).toBe(0);
    for (const t of back.tiles) expect(Math.abs(t.left - truth.get(t.id)!.left), t.id).toBeLessThanOrEqual(1);
  });

  it('place every tile as a fully drawn row does while the selection steps along, its bold label moving the rest', async () => {
    const entries = mixed(60);
    const steps = Array.from({ length: 30 }, (_, i) => i * 2);
    // One page at a time (tests share it): first wide enough to draw all 120.
    const wide = await overlay({ viewport: { width: 16000, height: 600 } });
    const truths: Array<{ content: number; lefts: Map<string, number> }> = [];
    for (const selected of steps) {
      await wide.push(snapshot([row(entries, selected)]));
      const all = await drawn(wide);
      expect(all.tiles).toHaveLength(60);
      truths.push({ content: all.scroller.content, lefts: new Map(all.tiles.map((t) => [t.id, t.left - all.tiles[0].left + 28])) });
    }
    const o = await overlay({ viewport: { width: 1000, height: 600 } });
    for (const [i, selected] of steps.entries()) {
      await o.push(snapshot([row(entries, selected)]));
      const d = await drawn(o);
      expect(d.tiles.length).toBeLessThan(60);
      // Tiles not drawn yet are only guessed at, so positions count from the first drawn.
      const lefts = truths[i].lefts;
      const first = d.tiles[0];
      for (const t of d.tiles) {
        const expected = lefts.get(t.id)! - lefts.get(first.id)!;
        expect(Math.abs(t.left - first.left - expected), `${t.id} with ${selected} selected`).toBeLessThanOrEqual(1);
      }
      // The drawn tiles cover the view.
      const last = d.tiles[d.tiles.length - 1];
      expect(first.left).toBeLessThanOrEqual(Math.max(28, d.scroller.left));
      expect(last.left + last.width).toBeGreaterThanOrEqual(d.scroller.left + d.scroller.width);
      // The selected tile is in view, 28 px inside it or more.
      const chosen = d.tiles.find((t) => t.classes.includes('tile-selected'))!;
      expect(chosen.left - d.scroller.left).toBeGreaterThanOrEqual(selected === 0 ? 28 : 27);
      expect(d.scroller.left + d.scroller.width - (chosen.left + chosen.width)).toBeGreaterThanOrEqual(27);
    }
    // Every label has been drawn by now, so the tiles left out are sized as drawn: the row is as wide.
    expect(Math.abs((await drawn(o)).scroller.content - truths[truths.length - 1].content)).toBeLessThanOrEqual(1);
  });

  it('draw what a scroll button brings into view', async () => {
    const o = await overlay({ viewport: { width: 900, height: 600 } });
    await o.push(snapshot([row(mixed(400), 0)]));
    const view = async () => {
      const d = await drawn(o);
      const first = d.tiles[0];
      const last = d.tiles[d.tiles.length - 1];
      return {
        left: d.scroller.left,
        covered: first.left <= d.scroller.left && last.left + last.width >= d.scroller.left + d.scroller.width,
        first: first.id,
      };
    };
    const step = Math.floor(0.75 * (await drawn(o)).scroller.width);
    for (let i = 1; i <= 6; i++) {
      await o.page.locator('.switcher-row-scroll-button-right').click();
      await expect.poll(async () => (await view()).left).toBeGreaterThanOrEqual(i * step);
      await expect.poll(async () => (await view()).covered).toBe(true);
    }
    expect((await view()).first).not.toBe(mixed(1)[0].id);
  });

  it('a click on a tile far along sends its index in the whole row', async () => {
    const o = await overlay({ viewport: { width: 1280, height: 800 } });
    const entries = tabs(2000);
    await o.push(snapshot([row(entries, 1200)]));
    await o.clearCalls();
    await o.page.locator('.tile[data-entry-id="tab::1::1198"]').click();
    expect(await o.waitForCalls('switcher_activate_at')).toEqual([{ depth: 0, index: 1198 }]);
  });
});
