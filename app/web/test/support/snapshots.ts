// Builders of switcher snapshots for tests, with every key the native side sends.

import type { EntryDto, PreviewDto, RowDto, SwitcherStateDto } from '../../src/state';

export function entry(id: string, fields: Partial<EntryDto> = {}): EntryDto {
  return {
    indent: 0,
    id,
    label: id,
    icon: null,
    isGroup: false,
    minimized: false,
    appIcon: null,
    isMinimizedGroup: false,
    isOtherGroup: false,
    isPinned: false,
    isModeGroup: false,
    isSpace: false,
    isSpaceGroup: false,
    spaceClusterStart: false,
    ...fields,
  };
}

export function row(entries: EntryDto[], selectedIndex = 0): RowDto {
  return { entries, selectedIndex };
}

export function snapshot(rows: RowDto[], fields: Partial<SwitcherStateDto> = {}): SwitcherStateDto {
  return {
    rows,
    depth: 0,
    visible: true,
    preview: { status: 'disabled' } as PreviewDto,
    searchQuery: null,
    searchList: false,
    ...fields,
  };
}

export const CLOSED: SwitcherStateDto = snapshot([], { visible: false });

/** A small square SVG icon with a letter, as a data URI. */
export function svgIcon(colour: string, letter: string): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">` +
    `<rect width="64" height="64" rx="14" fill="${colour}"/>` +
    (letter
      ? `<text x="32" y="43" font-family="sans-serif" font-size="30" font-weight="700" fill="#fff" text-anchor="middle">${letter}</text>`
      : '') +
    `</svg>`;
  return `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
}

/** A Retina display as the shell describes it, in physical pixels. */
export const RETINA_MONITOR = {
  name: 'Built-in Retina Display',
  scaleFactor: 2,
  position: { x: 200, y: 100 },
  size: { width: 2880, height: 1800 },
  workArea: { position: { x: 200, y: 150 }, size: { width: 2880, height: 1750 } },
};
