import { describe, expect, it } from 'vitest';
import { SnapshotReader, splitEntries, UnknownSharedRow } from '../../src/snapshotText';
import type { EntryDto } from '../../src/state';
import { entry, row, snapshot } from '../support/snapshots';

const text = (selected: number[], labels = ['Alpha', 'Beta']) =>
  JSON.stringify(
    snapshot([
      row([entry('a', { label: labels[0] }), entry('b', { label: labels[1] })], selected[0]),
      row([entry('tab::1::1', { label: 'Tab' })], selected[1]),
    ]),
  );

describe('reading snapshot texts', () => {
  it.each([
    ['a snapshot', text([0, 0])],
    ['labels that look like the cut points', text([1, 0], ['"entries":[x', '],"selectedIndex":3 [] ]} \\"'])],
    ['rows given selectedIndex first', '{"rows":[{"selectedIndex":1,"entries":[{"id":"a","label":"A"}]}],"visible":true}'],
    ['entries that carry an array before a selectedIndex of their own', '{"rows":[{"entries":[{"id":"a","tags":[1],"selectedIndex":2}],"selectedIndex":0}]}'],
    ['entries nested in entries', '{"rows":[{"entries":[{"id":"a","entries":[]}],"selectedIndex":0}]}'],
    ['an entries array outside the rows', '{"preview":{"entries":[1],"selectedIndex":0},"rows":[{"entries":[],"selectedIndex":0}]}'],
    ['rows without entries', '{"rows":[{"selectedIndex":0}],"visible":false}'],
    ['a payload that is no snapshot', '{"rows": 5}'],
    ['a number', '7'],
  ])('reads %s as JSON.parse does', (_, json) => {
    const reader = new SnapshotReader();
    expect(reader.read(json)).toEqual(JSON.parse(json));
    expect(reader.read(json)).toEqual(JSON.parse(json));
  });

  it('throws what JSON.parse throws for a text that is not JSON', () => {
    const reader = new SnapshotReader();
    for (const bad of ['not json', '{"rows":[{"entries":[1,],"selectedIndex":0}]}', text([0, 0]).slice(0, -1)]) {
      expect(() => reader.read(bad)).toThrow(SyntaxError);
    }
  });

  it('cuts a snapshot at its rows entries arrays', () => {
    const pieces = splitEntries('{"rows":[{"entries":[1,2],"selectedIndex":0},{"entries":[],"selectedIndex":4}],"depth":1}');
    expect(pieces).toEqual({
      skeleton: '{"rows":[{"entries":[],"selectedIndex":0},{"entries":[],"selectedIndex":4}],"depth":1}',
      arrays: ['[1,2]', '[]'],
    });
    expect(splitEntries('{"rows":[]}')).toBeNull();
  });

  it('gives a row whose entries text did not change the very array read last time', () => {
    const reader = new SnapshotReader();
    type Read = { rows: Array<{ entries: unknown[]; selectedIndex: number }> };
    const first = reader.read(text([0, 0])) as Read;
    const moved = reader.read(text([1, 0])) as Read;
    expect(moved.rows[0].entries).toBe(first.rows[0].entries);
    expect(moved.rows[1].entries).toBe(first.rows[1].entries);
    expect(moved.rows[0].selectedIndex).toBe(1);
    const renamed = reader.read(text([1, 0], ['Alpha', 'Gamma'])) as Read;
    expect(renamed.rows[0].entries).not.toBe(moved.rows[0].entries);
    expect(renamed.rows[0].entries).toEqual(JSON.parse(text([1, 0], ['Alpha', 'Gamma'])).rows[0].entries);
    expect(renamed.rows[1].entries).toBe(first.rows[1].entries);
  });

  it('forgets the last read after a text it could not cut', () => {
    const reader = new SnapshotReader();
    type Read = { rows: Array<{ entries: unknown[] }> };
    const first = reader.read(text([0, 0])) as Read;
    reader.read('{"rows":[]}');
    expect((reader.read(text([0, 0])) as Read).rows[0].entries).not.toBe(first.rows[0].entries);
  });

  describe('rows the shell sends as shared', () => {
    type Read = { rows: Array<{ entries: unknown[]; selectedIndex: number }>; depth?: number };
    /** The text with the given rows' entries arrays sent as null, as the shell sends rows the page has. */
    const shared = (full: string, ...indexes: number[]) => {
      let row = -1;
      return full.replace(/"entries":\[.*?\],"selectedIndex":/g, (whole) =>
        indexes.includes(++row) ? '"entries":null,"selectedIndex":' : whole,
      );
    };

    it.each([
      ['every row shared', [0, 1]],
      ['the first row shared', [0]],
      ['the last row shared', [1]],
    ])('%s: reads as the whole text would, with the very arrays of the last read', (_, indexes) => {
      const reader = new SnapshotReader();
      const first = reader.read(text([0, 0])) as Read;
      const next = text([1, 0], ['Alpha', 'Beta']);
      const read = reader.read(shared(next, ...indexes)) as Read;
      expect(read).toEqual(JSON.parse(next));
      for (const r of indexes) expect(read.rows[r].entries).toBe(first.rows[r].entries);
      // And the rows read now are what the next shared text refers to.
      const again = reader.read(shared(text([0, 0]), 0, 1)) as Read;
      expect(again.rows[0].entries).toBe(read.rows[0].entries);
      expect(again.rows[1].entries).toBe(read.rows[1].entries);
    });

    it('shares the row of the same place only', () => {
      const reader = new SnapshotReader();
      const one = JSON.stringify(snapshot([row([entry('a')]), row([entry('b')])]));
      reader.read(one);
      const swapped = JSON.stringify(snapshot([row([entry('b')]), row([entry('c')])]));
      const read = reader.read(shared(swapped, 1)) as Read;
      expect(read.rows[0].entries).toEqual([entry('b')]);
      expect(read.rows[1].entries).toEqual([entry('b')]);
    });

    it('refuses a shared row it does not hold, and forgets the rows it had', () => {
      const reader = new SnapshotReader();
      expect(() => reader.read(shared(text([0, 0]), 0))).toThrow(UnknownSharedRow);
      reader.read(JSON.stringify(snapshot([row([entry('a')])])));
      expect(() => reader.read(shared(text([0, 0]), 0, 1))).toThrow('snapshot row 1 repeats entries this page was not sent');
      expect(() => reader.read(shared(text([0, 0]), 0))).toThrow(UnknownSharedRow);
      // A text that is not JSON forgets too.
      reader.read(text([0, 0]));
      expect(() => reader.read('{"rows":[{"entries":[1,],"selectedIndex":0}]}')).toThrow(SyntaxError);
      expect(() => reader.read(shared(text([0, 0]), 0))).toThrow(UnknownSharedRow);
    });
  });

  describe('icons the shell sends once', () => {
    const withIcons = (icons: Array<string | number | null>, badges: Array<string | number | null>, table?: string[]) =>
      JSON.stringify({
        ...snapshot([row(icons.map((icon, i) => ({ ...entry(`e${i}`), icon, appIcon: badges[i] }) as unknown as EntryDto))]),
        ...(table ? { sharedIcons: table } : {}),
      });

    it('gives each index of the table its icon, and leaves the table out', () => {
      const reader = new SnapshotReader();
      const read = reader.read(withIcons([0, 'own', null], [1, 0, 1], ['data:A', 'data:B']));
      expect(read).toEqual(JSON.parse(withIcons(['data:A', 'own', null], ['data:B', 'data:A', 'data:B'])));
    });

    it('reads the same entries text again under another table as the icons it now stands for', () => {
      const reader = new SnapshotReader();
      type Read = { rows: Array<{ entries: Array<{ icon: string }> }> };
      expect((reader.read(withIcons([0], [null], ['data:A'])) as Read).rows[0].entries[0].icon).toBe('data:A');
      expect((reader.read(withIcons([0], [null], ['data:B'])) as Read).rows[0].entries[0].icon).toBe('data:B');
    });

    it.each([
      ['an index past the table', withIcons([2], [null], ['data:A'])],
      ['a table that is not a list of texts', withIcons([0], [null], [7 as unknown as string])],
    ])('refuses %s, and forgets the rows it had', (_, bad) => {
      const reader = new SnapshotReader();
      reader.read(text([0, 0]));
      expect(() => reader.read(bad)).toThrow(SyntaxError);
      expect(() => reader.read(text([0, 0]).replace(/"entries":\[.*?\],"selectedIndex"/, '"entries":null,"selectedIndex"'))).toThrow(
        UnknownSharedRow,
      );
    });
  });
});

