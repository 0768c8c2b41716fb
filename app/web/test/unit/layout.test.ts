import { describe, expect, it } from 'vitest';
import {
  autoScrollTarget,
  joinedSelection,
  labelInitial,
  measurePreviewRoom,
  safeTopFrom,
  scrollability,
  scrollStep,
  tileSizeForDepth,
} from '../../src/overlay/layout';

describe('tile sizes', () => {
  it.each([
    [0, 76],
    [1, 64],
    [2, 52],
    [3, 40],
    [7, 40],
  ])('depth %i gives %i px', (depth, size) => {
    expect(tileSizeForDepth(depth)).toBe(size);
  });
});

describe('label initials', () => {
  it.each([
    ['Safari', 'S'],
    ['  finder ', 'F'],
    ['   ', '?'],
    ['', '?'],
    ['\u00a0\tx', 'X'],
    ['émile', 'É'],
    ['😀 smile', '😀'],
  ])('%j gives %j', (label, initial) => {
    expect(labelInitial(label)).toBe(initial);
  });
});

describe('auto-scroll to the selected tile', () => {
  const box = { offset: 0, visibleWidth: 400, contentWidth: 1000 };
  it.each([
    ['a tile inside the view stays', box, 100, 76, null],
    ['a tile 10 px beyond the right edge ends 28 px inside', box, 334, 76, 334 + 76 + 28 - 400],
    ['a tile left of the view starts 28 px inside', { ...box, offset: 300 }, -50, 76, 300 - 50 - 28],
    ['a tile too close to the left edge moves right', { ...box, offset: 100 }, 10, 76, 100 + 10 - 28],
    ['the target is clamped at 0', { ...box, offset: 20 }, 0, 76, 0],
    ['the target is clamped at the end', { ...box, offset: 500 }, 390, 92, 600],
    ['nothing happens when clamping leaves the offset', { ...box, offset: 0 }, 5, 76, null],
  ] as const)('%s', (_, scroll, tileLeft, tileWidth, target) => {
    expect(autoScrollTarget(scroll, tileLeft, tileWidth)).toBe(target);
  });
});

describe('scroll buttons', () => {
  it.each([
    [0, 400, 1000, false, true],
    [1, 400, 1000, false, true],
    [2, 400, 1000, true, true],
    [599, 400, 1000, true, false],
    [598, 400, 1000, true, true],
    [0, 400, 300, false, false],
  ])('offset %i, visible %i, content %i: left %s, right %s', (offset, visibleWidth, contentWidth, left, right) => {
    expect(scrollability({ offset, visibleWidth, contentWidth })).toEqual({ left, right });
  });

  it('steps by three quarters of the view, at least 120 px', () => {
    expect(scrollStep(400)).toBe(300);
    expect(scrollStep(100)).toBe(120);
  });
});

describe('preview room', () => {
  it('is the space under the panel less the gap and margin', () => {
    expect(measurePreviewRoom(300, 1440, 900)).toEqual({ width: 1392, height: 900 - 24 - 314 });
  });
  it('never goes below 80 px', () => {
    expect(measurePreviewRoom(880, 100, 900)).toEqual({ width: 80, height: 80 });
  });
  it('rounds down', () => {
    expect(measurePreviewRoom(300.6, 1000.9, 900.9)).toEqual({ width: 952, height: 562 });
  });
});

describe('safe top from the native answer', () => {
  it.each([
    [37, 37],
    [24.5, 24.5],
    [0, 0],
    [-5, 0],
    [Infinity, 0],
    [NaN, 0],
    [null, 0],
    ['30', 0],
  ])('%j gives %j', (answer, top) => {
    expect(safeTopFrom(answer)).toBe(top);
  });
});

it('joins the selection of every row', () => {
  expect(joinedSelection([{ selectedIndex: 3 }, { selectedIndex: 0 }])).toBe('3,0');
  expect(joinedSelection([])).toBe('');
});
