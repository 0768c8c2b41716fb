import { describe, expect, it } from 'vitest';
import { fitImage, layoutSpace } from '../../src/preview/geometry';

describe('window image fit', () => {
  it.each([
    ['no enlargement', 400, 300, 438, 1000, 400, 300],
    ['halved to fit the width', 400, 300, 238, 1000, 200, 150],
    ['limited by the height', 400, 300, 1000, 188, 200, 150],
    ['width 0 is drawn as given', 0, 300, 100, 100, 0, 300],
    ['height 0 is drawn as given', 400, 0, 100, 100, 400, 0],
    ['a room below the frame leaves 1 px', 400, 300, 20, 1000, 1, 0],
    ['sizes round down', 301, 301, 238, 1000, 200, 200],
  ])('%s', (_, width, height, maxWidth, maxHeight, drawnWidth, drawnHeight) => {
    expect(fitImage(width, height, maxWidth, maxHeight)).toEqual({ width: drawnWidth, height: drawnHeight });
  });
});

describe('Space layout', () => {
  const tile = (windowId: number, x: number, y: number, width: number, height: number) => ({
    windowId,
    x,
    y,
    width,
    height,
    dataUri: null,
  });

  it('scales the bounding box of all tiles into the room', () => {
    const layout = layoutSpace([tile(1, 0, 0, 100, 100), tile(2, 100, 50, 100, 100)], 100, 1000);
    expect(layout.width).toBe(100);
    expect(layout.height).toBe(75);
    expect(layout.tiles[1]).toMatchObject({ left: 50, top: 25, width: 50, height: 50 });
  });

  it('places tiles relative to the smallest x and y, never enlarging', () => {
    const layout = layoutSpace([tile(1, -500, 200, 300, 200), tile(2, -400, 300, 100, 100)], 1000, 1000);
    expect(layout).toMatchObject({ width: 300, height: 200 });
    expect(layout.tiles.map((t) => [t.left, t.top])).toEqual([
      [0, 0],
      [100, 100],
    ]);
  });

  it('draws tiles unscaled when the box has no area', () => {
    const layout = layoutSpace([tile(1, 10, 10, 0, 50)], 20, 20);
    expect(layout).toMatchObject({ width: 0, height: 50 });
  });
});
