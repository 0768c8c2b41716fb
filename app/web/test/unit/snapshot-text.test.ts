import { describe, expect, it } from 'vitest';
import { SnapshotReader, splitEntries } from '../../src/snapshotText';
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
});
