import { describe, expect, it } from 'vitest';
import type { PreviewDto, SpaceTileDto } from '../../src/state';
import { demoSnapshot } from '../support/demo';
import { entry, row, snapshot, svgIcon } from '../support/snapshots';
import type { Overlay } from './harness';
import { pagesForTests } from './pages';

const overlay = pagesForTests();

const oneRow = (preview: PreviewDto) => snapshot([row([entry('a', { label: 'Alpha' }), entry('b', { label: 'Beta' })])], { preview });

/** Waits until the preview room has been measured, then returns the popover's drawn parts. */
async function popover(o: Overlay) {
  return o.page.locator('.switcher-stack').evaluate((stack) => {
    const pop = stack.querySelector('.preview-popover') as HTMLElement | null;
    const image = pop?.querySelector('.preview-popover-image') as HTMLImageElement | null;
    return {
      // The panel's blur nudge toggles a second class on the page's own timer.
      last: stack.lastElementChild!.classList[0],
      classes: pop?.className ?? null,
      label: pop?.querySelector('.preview-popover-empty-label')?.textContent ?? null,
      link: pop?.querySelector('.preview-popover-empty-link')?.textContent ?? null,
      icon: pop?.querySelector('svg.preview-popover-empty-icon') !== null && pop !== null,
      image: image ? [image.style.width, image.style.height, image.getAttribute('alt'), image.draggable] : null,
    };
  });
}

describe('the preview popover', () => {
  it('draws nothing when disabled, so the stack ends with the panel', async () => {
    // A stopped clock keeps the backdrop nudge off the panel's class on a slow machine.
    const o = await overlay({ clock: true });
    await o.pauseClock();
    await o.push(oneRow({ status: 'disabled' }));
    expect(await popover(o)).toMatchObject({ last: 'switcher-panel', classes: null });
  });

  it.each([
    ['unavailable', 'No preview available', null],
    ['needsScreenRecordingPermission', 'Screen Recording permission needed for previews. Open Settings', 'Open Settings'],
  ] as const)('explains %s', async (status, label, link) => {
    const o = await overlay();
    await o.push(oneRow({ status }));
    expect(await popover(o)).toMatchObject({
      classes: 'preview-popover preview-popover-empty',
      label,
      link,
      icon: true,
    });
  });

  it('opens the Screen Recording settings from the permission message', async () => {
    const o = await overlay();
    await o.push(oneRow({ status: 'needsScreenRecordingPermission' }));
    await o.clearCalls();
    await o.page.locator('.preview-popover-empty-link').click();
    await o.waitForCalls('open_screen_recording_settings');
    expect(await o.commands()).toEqual([{ name: 'open_screen_recording_settings', args: {} }]);
  });

  it.each([
    ['with room to spare it is drawn at its own size', 486, 400, 300, ['400px', '300px']],
    ['halved to fit the room', 286, 400, 300, ['200px', '150px']],
    ['with a zero width it is drawn as given', 486, 0, 300, ['0px', '300px']],
  ])('a window image %s', async (_, windowWidth, width, height, drawn) => {
    const o = await overlay({ viewport: { width: windowWidth, height: 1600 } });
    const dataUri = svgIcon('#336699', 'W');
    await o.push(oneRow({ status: 'ready', dataUri, width, height }));
    await expect.poll(async () => (await popover(o)).image).toEqual([...drawn, '', false]);
    expect(await o.page.locator('.preview-popover-image').getAttribute('src')).toBe(dataUri);
  });

  it('shrinks an image to the room left under the panel', async () => {
    const o = await overlay({ viewport: { width: 1280, height: 700 } });
    await o.push(oneRow({ status: 'ready', dataUri: svgIcon('#336699', 'W'), width: 1600, height: 1000 }));
    const fits = () =>
      o.page.evaluate(() => {
        const image = document.querySelector('.preview-popover')!.getBoundingClientRect();
        const panel = document.querySelector('.switcher-panel')!.getBoundingClientRect();
        return [Math.round(image.top - panel.bottom), Math.round(innerHeight - image.bottom) >= 24];
      });
    await expect.poll(fits).toEqual([14, true]);
  });
});

describe('the Space preview', () => {
  const tile = (windowId: number, x: number, y: number, width: number, height: number, dataUri: string | null): SpaceTileDto => ({
    windowId,
    x,
    y,
    width,
    height,
    dataUri,
  });

  it('lays the windows of a Space out at scale, an image-less window as an empty box', async () => {
    const o = await overlay({ viewport: { width: 1048, height: 1400 } });
    const image = svgIcon('#884422', 'A');
    await o.push(oneRow({ status: 'spaceReady', tiles: [tile(11, 0, 0, 1000, 1000, image), tile(12, 1000, 500, 1000, 1000, null)] }));
    const drawn = () =>
      o.page.locator('.preview-popover').evaluate((pop) => ({
        classes: pop.className,
        size: [(pop as HTMLElement).style.width, (pop as HTMLElement).style.height],
        tiles: [...pop.children].map((t) => {
          const s = (t as HTMLElement).style;
          return [t.className, s.left, s.top, s.width, s.height, t.querySelector('img')?.getAttribute('src') ?? null];
        }),
      }));
    await expect.poll(async () => (await drawn()).size).toEqual(['1000px', '750px']);
    expect(await drawn()).toEqual({
      classes: 'preview-popover preview-popover-space',
      size: ['1000px', '750px'],
      tiles: [
        ['preview-space-tile', '0px', '0px', '500px', '500px', image],
        ['preview-space-tile preview-space-tile-empty', '500px', '250px', '500px', '500px', null],
      ],
    });
  });

  it('says when a Space has no windows', async () => {
    const o = await overlay();
    await o.push(oneRow({ status: 'spaceReady', tiles: [] }));
    expect(await popover(o)).toMatchObject({
      classes: 'preview-popover preview-popover-empty',
      label: 'This Space has no open windows',
    });
  });
});

describe('screenshots of the macOS look', () => {
  const shots: Array<[string, ReturnType<typeof demoSnapshot>]> = [
    ['mac-rows-window-preview', demoSnapshot({ preview: { status: 'ready', dataUri: windowImage(), width: 480, height: 300 } })],
    [
      'mac-space-preview',
      demoSnapshot({
        depth: 1,
        preview: {
          status: 'spaceReady',
          tiles: [
            { windowId: 1, x: 0, y: 25, width: 900, height: 600, dataUri: windowImage('#2b3a55') },
            { windowId: 2, x: 500, y: 200, width: 900, height: 620, dataUri: windowImage('#3d2b55') },
            { windowId: 3, x: 1100, y: 60, width: 340, height: 400, dataUri: null },
          ],
        },
      }),
    ],
    ['mac-permission', demoSnapshot({ preview: { status: 'needsScreenRecordingPermission' } })],
    [
      'mac-search',
      snapshot(
        [
          row([entry('com.tinyspeck.slackmacgap', { label: 'Slack', icon: svgIcon('#611f69', 'S'), isGroup: true }), entry('4301', { label: 'Slack API docs', icon: svgIcon('#e8eaed', 'D') })], 0),
        ],
        { searchQuery: 'sla', preview: { status: 'unavailable' } },
      ),
    ],
    [
      'mac-search-list',
      snapshot(
        [
          row(
            [
              entry('com.google.Chrome', { label: 'Google Chrome', icon: svgIcon('#34a853', 'C'), isGroup: true }),
              entry('4121', { label: 'Korvel – Pull requests', indent: 1, isGroup: true }),
              entry('tab::4121::1', { label: 'Pull request #214: overlay rows', indent: 2, icon: svgIcon('#24292f', 'G') }),
              entry('tab::4121::2', { label: 'Pull request #215: preview popover', indent: 2, icon: svgIcon('#24292f', 'G') }),
              entry('4190', { label: 'Old draft', indent: 1, minimized: true }),
            ],
            2,
          ),
        ],
        { searchQuery: 'pull', searchList: true },
      ),
    ],
    ['mac-no-match', snapshot([row([]), row([])], { searchQuery: 'qqq' })],
  ];

  it.each(shots)('%s', async (name, state) => {
    const o = await overlay();
    await o.showWallpaper();
    await o.push(state);
    await o.page.evaluate(() => document.fonts.ready);
    await o.page.waitForFunction(() => [...document.images].every((i) => i.complete));
    await o.screenshot(name);
    expect(o.errors).toEqual([]);
  });
});

/** A made-up window image: a title bar and a few lines of content. */
function windowImage(colour = '#1f2937'): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="480" height="300">` +
    `<rect width="480" height="300" fill="${colour}"/>` +
    `<rect width="480" height="28" fill="#ffffff18"/>` +
    `<circle cx="16" cy="14" r="5" fill="#ff5f57"/><circle cx="32" cy="14" r="5" fill="#febc2e"/><circle cx="48" cy="14" r="5" fill="#28c840"/>` +
    [0, 1, 2, 3, 4, 5].map((i) => `<rect x="24" y="${56 + i * 34}" width="${360 - i * 38}" height="12" rx="6" fill="#ffffff30"/>`).join('') +
    `</svg>`;
  return `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
}
