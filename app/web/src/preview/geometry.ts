// How previews fit their room: images and Space layouts are only ever scaled down.

import type { SpaceTileDto } from '../state';

/** What the popover's padding (18 on each side) and border (1 on each side) take from an image. */
export const PREVIEW_FRAME = 38;

export function fitImage(width: number, height: number, maxWidth: number, maxHeight: number) {
  const roomWidth = Math.max(1, maxWidth - PREVIEW_FRAME);
  const roomHeight = Math.max(1, maxHeight - PREVIEW_FRAME);
  const scale = width > 0 && height > 0 ? Math.min(roomWidth / width, roomHeight / height, 1) : 1;
  return { width: Math.floor(width * scale), height: Math.floor(height * scale) };
}

export interface PlacedTile {
  tile: SpaceTileDto;
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface SpaceLayout {
  width: number;
  height: number;
  tiles: PlacedTile[];
}

/** The tiles' bounding box scaled into the room, each tile placed inside it. */
export function layoutSpace(tiles: SpaceTileDto[], maxWidth: number, maxHeight: number): SpaceLayout {
  const minX = Math.min(...tiles.map((t) => t.x));
  const minY = Math.min(...tiles.map((t) => t.y));
  const boxWidth = Math.max(...tiles.map((t) => t.x + t.width)) - minX;
  const boxHeight = Math.max(...tiles.map((t) => t.y + t.height)) - minY;
  const scale = boxWidth > 0 && boxHeight > 0 ? Math.min(maxWidth / boxWidth, maxHeight / boxHeight, 1) : 1;
  return {
    width: boxWidth * scale,
    height: boxHeight * scale,
    tiles: tiles.map((tile) => ({
      tile,
      left: (tile.x - minX) * scale,
      top: (tile.y - minY) * scale,
      width: tile.width * scale,
      height: tile.height * scale,
    })),
  };
}
