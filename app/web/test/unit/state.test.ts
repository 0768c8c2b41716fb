import { describe, expect, it } from 'vitest';
import { EMPTY_SWITCHER_STATE, newSnapshotMemory, takeSnapshot } from '../../src/state';
import { CLOSED, entry, row, snapshot } from '../support/snapshots';

const ICON_A = 'data:image/png;base64,QQ==';
const ICON_B = 'data:image/png;base64,Qg==';
const BADGE = 'data:image/png;base64,Yg==';

function icons(state: ReturnType<typeof takeSnapshot>) {
  return state.rows.map((r) => r.entries.map((e) => [e.id, e.icon, e.appIcon]));
}

describe('snapshot intake', () => {
  it('starts from the closed, empty snapshot', () => {
    expect(EMPTY_SWITCHER_STATE).toEqual(CLOSED);
  });

  it('keeps icons and badges sent once for the rest of the showing', () => {
    const memory = newSnapshotMemory();
    takeSnapshot(snapshot([row([entry('safari', { icon: ICON_A }), entry('1', { appIcon: BADGE })])]), memory);
    const later = takeSnapshot(
      snapshot([row([entry('safari'), entry('1')], 1), row([entry('2', { icon: ICON_B })])], { depth: 1 }),
      memory,
    );
    expect(icons(later)).toEqual([
      [
        ['safari', ICON_A, null],
        ['1', null, BADGE],
      ],
      [['2', ICON_B, null]],
    ]);
    expect(later.rows[0].selectedIndex).toBe(1);
    expect(later.depth).toBe(1);
  });

  it('a newer icon for an id replaces the remembered one', () => {
    const memory = newSnapshotMemory();
    takeSnapshot(snapshot([row([entry('a', { icon: ICON_A })])]), memory);
    takeSnapshot(snapshot([row([entry('a', { icon: ICON_B })])]), memory);
    expect(icons(takeSnapshot(snapshot([row([entry('a')])]), memory))).toEqual([[['a', ICON_B, null]]]);
  });

  it('an empty icon text counts as none', () => {
    const memory = newSnapshotMemory();
    takeSnapshot(snapshot([row([entry('a', { icon: ICON_A, appIcon: BADGE })])]), memory);
    const next = takeSnapshot(snapshot([row([entry('a', { icon: '', appIcon: '' })])]), memory);
    expect(icons(next)).toEqual([[['a', ICON_A, BADGE]]]);
  });

  it('a closing snapshot keeps the memories; the next showing empties them first', () => {
    const memory = newSnapshotMemory();
    takeSnapshot(snapshot([row([entry('a', { icon: ICON_A, appIcon: BADGE })])]), memory);
    takeSnapshot(CLOSED, memory);
    expect(memory.iconMemory.get('a')).toBe(ICON_A);
    const nextShowing = takeSnapshot(snapshot([row([entry('a')])]), memory);
    expect(icons(nextShowing)).toEqual([[['a', null, null]]]);
  });

  it('leaves untouched rows as they came', () => {
    const memory = newSnapshotMemory();
    const first = row([entry('a', { icon: ICON_A })]);
    const second = row([entry('b')]);
    const state = takeSnapshot(snapshot([first, second]), memory);
    expect(state.rows[0]).toBe(first);
    expect(state.rows[1]).toBe(second);
  });

  it.each([
    ['null', null],
    ['a text', 'rows'],
    ['rows that are not an array', { ...snapshot([]), rows: {} }],
    ['a row without entries', snapshot([{ selectedIndex: 0 } as never])],
    ['an entry without an id', snapshot([row([{ ...entry('a'), id: 7 } as never])])],
    ['no visible flag', { ...snapshot([]), visible: 'yes' }],
    ['a negative depth', { ...snapshot([]), depth: -1 }],
    ['a preview without status', { ...snapshot([]), preview: {} }],
  ])('throws on %s and changes no memory', (_, payload) => {
    const memory = newSnapshotMemory();
    takeSnapshot(snapshot([row([entry('a', { icon: ICON_A })])]), memory);
    takeSnapshot(CLOSED, memory);
    expect(() => takeSnapshot(payload, memory)).toThrow(TypeError);
    expect(memory.lastVisible).toBe(false);
    expect(memory.iconMemory.get('a')).toBe(ICON_A);
  });
});

describe('sharing what did not change', () => {
  // As the native side sends them: icons with the first snapshot of a showing only.
  const first = () => snapshot([row([entry('safari', { icon: ICON_A }), entry('1', { appIcon: BADGE }), entry('2')])]);
  const later = (selected: number, label = 'Two') =>
    snapshot([row([entry('safari'), entry('1'), entry('2', { label })], selected)]);

  it('a snapshot that only moves the selection keeps the entries array and its entries', () => {
    const memory = newSnapshotMemory();
    const a = takeSnapshot(later(0), memory);
    const b = takeSnapshot(later(2), memory);
    expect(b.rows[0].entries).toBe(a.rows[0].entries);
    expect(b.rows[0].selectedIndex).toBe(2);
  });

  it('a row whose entries and selection are kept is the row last taken; a moved selection is a new row', () => {
    const memory = newSnapshotMemory();
    const a = takeSnapshot(snapshot([row([entry('safari'), entry('1')], 0), row([entry('2'), entry('3')], 1)]), memory);
    const b = takeSnapshot(snapshot([row([entry('safari'), entry('1')], 1), row([entry('2'), entry('3')], 1)]), memory);
    expect(b.rows[1]).toBe(a.rows[1]);
    expect(b.rows[0]).not.toBe(a.rows[0]);
    expect(b.rows[0].selectedIndex).toBe(1);
    expect(a.rows[0].selectedIndex).toBe(0);
  });

  it('shares entries given their remembered icons, and gives a changed one alone a new object', () => {
    const memory = newSnapshotMemory();
    const a = takeSnapshot(first(), memory);
    const b = takeSnapshot(later(0, 'Two'), memory);
    const c = takeSnapshot(later(0, 'Renamed'), memory);
    expect(b.rows[0].entries.slice(0, 2)).toEqual(a.rows[0].entries.slice(0, 2));
    const [safari, one, two] = c.rows[0].entries;
    expect(safari).toBe(b.rows[0].entries[0]);
    expect(one).toBe(b.rows[0].entries[1]);
    expect(two).not.toBe(b.rows[0].entries[2]);
    expect(c.rows[0].entries).not.toBe(b.rows[0].entries);
    expect(icons(c)).toEqual([
      [
        ['safari', ICON_A, null],
        ['1', null, BADGE],
        ['2', null, null],
      ],
    ]);
    expect(two.label).toBe('Renamed');
  });

  it.each([
    ['a flag', { minimized: true }],
    ['the indent', { indent: 2 }],
    ['a new icon', { icon: ICON_B }],
  ])('an entry whose %s changed is not shared', (_, fields) => {
    const memory = newSnapshotMemory();
    const a = takeSnapshot(later(0), memory);
    const b = takeSnapshot(snapshot([row([entry('safari'), entry('1'), entry('2', { label: 'Two', ...fields })])]), memory);
    expect(b.rows[0].entries[2]).not.toBe(a.rows[0].entries[2]);
    expect(b.rows[0].entries[2]).toMatchObject(fields);
    expect(b.rows[0].entries[0]).toBe(a.rows[0].entries[0]);
  });

  it('a row whose entries moved keeps none of them, and a new showing shares nothing', () => {
    const memory = newSnapshotMemory();
    const a = takeSnapshot(later(0), memory);
    const moved = takeSnapshot(snapshot([row([entry('1'), entry('safari'), entry('2', { label: 'Two' })])]), memory);
    expect(moved.rows[0].entries[0]).not.toBe(a.rows[0].entries[1]);
    takeSnapshot(CLOSED, memory);
    const again = takeSnapshot(snapshot([row([entry('1'), entry('safari'), entry('2', { label: 'Two' })])]), memory);
    expect(again.rows[0].entries).not.toBe(moved.rows[0].entries);
    expect(again.rows[0].entries[2]).not.toBe(moved.rows[0].entries[2]);
  });
});

describe('rows made from the entries array of last time', () => {
  it('are their last result, also with icons remembered', () => {
    const memory = newSnapshotMemory();
    takeSnapshot(snapshot([row([entry('safari', { icon: ICON_A })])]), memory);
    const entries = [entry('safari'), entry('1')];
    const a = takeSnapshot(snapshot([row(entries, 0)]), memory);
    const b = takeSnapshot(snapshot([row(entries, 1)]), memory);
    expect(b.rows[0].entries).toBe(a.rows[0].entries);
    expect(b.rows[0].selectedIndex).toBe(1);
    expect(icons(b)).toEqual([
      [
        ['safari', ICON_A, null],
        ['1', null, null],
      ],
    ]);
  });

  it('are filled again after the memories learned an icon, also from a later row', () => {
    const memory = newSnapshotMemory();
    const apps = [entry('x')];
    const first = (icon: string) => snapshot([row(apps), row([entry('x', { icon })])]);
    takeSnapshot(first(ICON_A), memory);
    // Row 0 was filled before row 1 taught the memory x's icon.
    const second = takeSnapshot(snapshot([row(apps), row([entry('y')])]), memory);
    expect(icons(second)[0]).toEqual([['x', ICON_A, null]]);
    takeSnapshot(first(ICON_B), memory);
    const third = takeSnapshot(snapshot([row(apps), row([entry('y')])]), memory);
    expect(icons(third)[0]).toEqual([['x', ICON_B, null]]);
    const fourth = takeSnapshot(snapshot([row(apps), row([entry('y')])]), memory);
    expect(fourth.rows[0].entries).toBe(third.rows[0].entries);
  });
});
