import { describe, expect, it } from 'vitest';
import { appRow, chromeWindows, demoSnapshot } from '../support/demo';
import { CLOSED, entry, RETINA_MONITOR, row, snapshot, svgIcon } from '../support/snapshots';
import { USER_AGENTS, type Overlay } from './harness';
import { pagesForTests } from './pages';

const overlay = pagesForTests();

interface DrawnTile {
  id: string;
  classes: string;
  frame: string;
  indicator: string;
  label: string;
  labelMaxWidth: string;
  image: string | null;
  fallback: string | null;
  badge: string | null;
}

/** What the page drew, row by row. */
async function drawnRows(o: Overlay) {
  return o.page.$$eval('.switcher-row', (rows) =>
    rows.map((r) => ({
      depth: (r as HTMLElement).dataset.depth,
      preview: r.classList.contains('switcher-row-preview'),
      tiles: [...r.children].map((t): DrawnTile => {
        const frame = t.querySelector('.tile-icon-frame') as HTMLElement;
        const fallback = t.querySelector('.tile-icon-fallback');
        const badge = t.querySelector('.tile-app-badge, .tile-space-group-badge');
        return {
          id: (t as HTMLElement).dataset.entryId ?? '',
          classes: t.className,
          frame: `${frame.style.width}/${frame.style.height}`,
          indicator: t.querySelector('.tile-expand-indicator')?.textContent ?? '',
          label: t.querySelector('.tile-label')?.textContent ?? '',
          labelMaxWidth: (t.querySelector('.tile-label') as HTMLElement).style.maxWidth,
          image: t.querySelector('.tile-icon > img')?.getAttribute('src') ?? null,
          fallback: fallback ? `${fallback.className}|${fallback.textContent}` : null,
          badge: badge ? `${badge.className}|${badge.getAttribute('title') ?? badge.getAttribute('src')}` : null,
        };
      }),
    })),
  );
}

describe('rows and tiles', () => {
  it('draws one row per level with the current row active and the others dimmed', async () => {
    const o = await overlay();
    await o.push(demoSnapshot());
    const rows = await drawnRows(o);
    expect(rows.map((r) => [r.depth, r.preview, r.tiles.length])).toEqual([
      ['0', true, 10],
      ['1', false, 5],
      ['2', true, 4],
    ]);
    expect(rows.map((r) => r.tiles.map((t) => t.classes))).toEqual([
      ['tile tile-selected', ...Array(8).fill('tile'), 'tile tile-pinned'],
      [
        'tile tile-selected tile-selected-active',
        'tile',
        'tile tile-space-group',
        'tile tile-minimized-group',
        'tile tile-other-group',
      ],
      ['tile tile-tab', 'tile tile-selected tile-tab', 'tile tile-tab', 'tile tile-tab'],
    ]);
  });

  it('sizes icons by depth: 76, 64, 52, then 40 px, with labels 28 px wider', async () => {
    const o = await overlay();
    const level = (d: number) => row([entry(`e${d}`, { isGroup: true })]);
    await o.push(snapshot([level(0), level(1), level(2), level(3), level(4)], { depth: 4 }));
    const rows = await drawnRows(o);
    expect(rows.map((r) => [r.tiles[0].frame, r.tiles[0].labelMaxWidth])).toEqual([
      ['76px/76px', '104px'],
      ['64px/64px', '92px'],
      ['52px/52px', '80px'],
      ['40px/40px', '68px'],
      ['40px/40px', '68px'],
    ]);
  });

  it('shows icons, badges, fallbacks and the expand indicator as the entry asks', async () => {
    const o = await overlay();
    await o.push(demoSnapshot());
    const [{ tiles: apps }, { tiles: windows }] = await drawnRows(o);
    expect(apps[0]).toMatchObject({ label: 'Google Chrome', indicator: '\u25BE', fallback: null, badge: null });
    expect(apps[0].image).toMatch(/^data:image\/svg\+xml;base64,/);
    expect(apps[9]).toMatchObject({
      label: 'Korvel Settings',
      indicator: '\u00A0',
      image: null,
      fallback: 'tile-icon-fallback tile-icon-fallback-pinned|',
    });
    expect(windows[0].badge).toMatch(/^tile-app-badge\|data:image\/svg\+xml/);
    expect(windows[2]).toMatchObject({
      fallback: 'tile-icon-fallback|D',
      badge: 'tile-space-group-badge|These windows share a Space',
    });
    expect(windows[3].fallback).toBe('tile-icon-fallback tile-icon-fallback-minimized|');
  });

  it.each([
    ['a minimized window', { minimized: true, label: 'Draft' }, 'tile tile-minimized', 'tile-icon-fallback|D'],
    ['a Space', { isSpace: true, isGroup: true, label: 'Desktop 3' }, 'tile tile-space', 'tile-icon-fallback tile-icon-fallback-space|'],
    ['the Spaces mode', { isModeGroup: true, isGroup: true, label: 'Spaces' }, 'tile tile-mode-group', 'tile-icon-fallback tile-icon-fallback-mode|'],
    ['a cluster start', { spaceClusterStart: true, label: 'notes' }, 'tile tile-space-cluster-start', 'tile-icon-fallback|N'],
    ['a blank label', { label: '   ' }, 'tile', 'tile-icon-fallback|?'],
  ])('draws %s', async (_, fields, classes, fallback) => {
    const o = await overlay();
    await o.push(snapshot([row([entry('x', { label: 'first' }), entry('y', fields)], 0)]));
    const [drawn] = await drawnRows(o);
    expect(drawn.tiles[1]).toMatchObject({ classes, fallback });
  });

  it('draws the mode icons apart: four squares for Spaces, stacked windows for Windows', async () => {
    const o = await overlay();
    await o.push(
      snapshot([
        row([
          entry('mode::windows', { label: 'Windows', isModeGroup: true, isGroup: true }),
          entry('mode::spaces', { label: 'Spaces', isModeGroup: true, isGroup: true }),
        ]),
      ]),
    );
    const shapes = await o.page.$$eval('.tile-mode-icon', (icons) => icons.map((i) => i.querySelectorAll('rect').length));
    expect(shapes).toEqual([2, 4]);
  });

  it('a visible snapshot without rows and a closed one draw only the empty overlay element', async () => {
    const o = await overlay();
    for (const state of [snapshot([]), demoSnapshot(), CLOSED]) {
      await o.push(state);
      const overlayElement = o.page.locator('.switcher-overlay');
      const empty = state.rows.length === 0;
      expect(await overlayElement.evaluate((e) => e.childElementCount === 0)).toBe(empty);
      expect(await overlayElement.getAttribute('aria-hidden')).toBe(empty ? 'true' : null);
    }
  });
});

describe('rows the shell sends as shared', () => {
  it('draw what the last snapshot says, whichever rows were shared, changed or moved', async () => {
    const o = await overlay();
    const sentRows = async () =>
      JSON.parse((await o.page.evaluate(() => window.__fakeShell.lastEventText)) ?? '').rows.map((r: { entries: unknown }) =>
        r.entries === null ? 'shared' : 'sent',
      );
    const drawn = async () =>
      (await drawnRows(o)).map((r) => r.tiles.map((t) => `${t.id} ${t.label}${t.classes.includes('tile-selected') ? ' *' : ''}${t.image ? ' img' : ''}`));
    const apps = (label: string, icon: string | null) => [entry('a', { label: 'A', icon }), entry('b', { label })];
    const windows = (label: string) => [entry('1', { label }), entry('2', { label: 'Two' })];

    await o.push(snapshot([row(apps('B', null)), row(windows('One'))], { depth: 1 }));
    // The selection moves in the first row; no entry changed.
    await o.push(snapshot([row(apps('B', null), 1), row(windows('One'))], { depth: 1 }));
    expect(await sentRows()).toEqual(['shared', 'shared']);
    expect(await drawn()).toEqual([['a A', 'b B *'], ['1 One *', '2 Two']]);
    // The same ids with a new label in one row and a new icon in the other.
    await o.push(snapshot([row(apps('B', svgIcon('#f00', 'A')), 1), row(windows('Uno'), 1)], { depth: 1 }));
    expect(await sentRows()).toEqual(['sent', 'sent']);
    expect(await drawn()).toEqual([['a A img', 'b B *'], ['1 Uno', '2 Two *']]);
    // Shared again after the change: the changed rows stay drawn as changed.
    await o.push(snapshot([row(apps('B', svgIcon('#f00', 'A'))), row(windows('Uno'), 1)], { depth: 1 }));
    expect(await sentRows()).toEqual(['shared', 'shared']);
    expect(await drawn()).toEqual([['a A * img', 'b B'], ['1 Uno', '2 Two *']]);
    // Rows that trade places are sent whole.
    await o.push(snapshot([row(windows('Uno'), 1), row(apps('B', svgIcon('#f00', 'A')))], { depth: 1 }));
    expect(await sentRows()).toEqual(['sent', 'sent']);
    expect(await drawn()).toEqual([['1 Uno', '2 Two *'], ['a A * img', 'b B']]);
  });
});

describe('icons the shell sends once per snapshot', () => {
  it('are drawn at every place that holds them', async () => {
    const o = await overlay();
    const chrome = svgIcon('#4285f4', 'C');
    const other = svgIcon('#ff9500', 'O');
    await o.push(
      snapshot(
        [
          row([entry('com.google.Chrome', { icon: chrome }), entry('other', { icon: other, appIcon: chrome })]),
          row([entry('1', { appIcon: chrome }), entry('2', { icon: other, appIcon: chrome }), entry('3', { appIcon: other })]),
        ],
        { depth: 1 },
      ),
    );
    const sent = JSON.parse((await o.page.evaluate(() => window.__fakeShell.lastEventText)) ?? '');
    expect(sent.sharedIcons).toEqual([chrome, other]);
    expect((await drawnRows(o)).map((r) => r.tiles.map((t) => [t.image, t.badge?.split('|')[1] ?? null]))).toEqual([
      [
        [chrome, null],
        [other, chrome],
      ],
      [
        [null, chrome],
        [other, chrome],
        [null, other],
      ],
    ]);
  });
});

describe('icons sent once per showing', () => {
  it('keeps icons across the snapshots of a showing and forgets them at the next', async () => {
    const o = await overlay();
    const images = () =>
      o.page.$$eval('.switcher-row[data-depth="0"] .tile', (ts) => ts.map((t) => t.querySelector('.tile-icon > img')?.getAttribute('src') ?? null));
    const badges = () => o.page.$$eval('.tile-app-badge', (bs) => bs.length);

    await o.push(snapshot([row(appRow(true)), row(chromeWindows(true))], { depth: 1 }));
    const first = await images();
    expect(first.filter(Boolean)).toHaveLength(9);
    expect(await badges()).toBe(2);

    await o.push(snapshot([row(appRow(false), 1), row(chromeWindows(false))], { depth: 0 }));
    expect(await images()).toEqual(first);
    expect(await badges()).toBe(2);

    await o.push(CLOSED);
    await o.push(snapshot([row(appRow(false)), row(chromeWindows(false))], { depth: 1 }));
    expect((await images()).filter(Boolean)).toEqual([]);
    expect(await badges()).toBe(0);
  });

  it('drops a payload that is not a snapshot, logs it once and keeps the last snapshot', async () => {
    const o = await overlay();
    await o.push(demoSnapshot());
    await o.clearCalls();
    await o.pushText('{"rows": 5}');
    await o.pushText('not json');
    const logs = await o.waitForCalls('debug_log', 2);
    expect(logs.map((l) => l.message)).toEqual([
      'switcher://state handler threw, this push was dropped: snapshot has no rows array',
      expect.stringMatching(/^switcher:\/\/state handler threw, this push was dropped: .*JSON/),
    ]);
    expect((await drawnRows(o)).map((r) => r.tiles.length)).toEqual([10, 5, 4]);
    await o.push(snapshot([row([entry('only')])]));
    expect((await drawnRows(o)).map((r) => r.tiles.length)).toEqual([1]);
  });
});

describe('search', () => {
  it('shows the hint while no query is typed', async () => {
    const o = await overlay();
    await o.push(demoSnapshot());
    const pill = o.page.locator('.switcher-search-pill');
    expect(await pill.getAttribute('class')).toBe('switcher-search-pill');
    expect(await pill.locator('[role=status]').getAttribute('aria-label')).toBe('Start typing to search');
    expect(await pill.locator('.switcher-search-hint-text').textContent()).toBe('Start typing to search');
  });

  it('shows the query with its blanks and leaves out empty rows', async () => {
    const o = await overlay();
    await o.push(
      snapshot([row([entry('com.tinyspeck.slackmacgap', { label: 'Slack' })]), row([]), row([entry('tab::1::1', { label: 'Slack API' })])], {
        searchQuery: ' sl ',
        depth: 0,
      }),
    );
    const pill = o.page.locator('.switcher-search-pill');
    expect(await pill.getAttribute('class')).toBe('switcher-search-pill switcher-search-pill--active');
    expect(await pill.locator('.switcher-search-query').textContent()).toBe(' sl ');
    expect(await pill.locator('.switcher-search-query').getAttribute('aria-label')).toBe('Search query');
    expect(await pill.locator('.switcher-search-empty').count()).toBe(0);
    expect((await drawnRows(o)).map((r) => r.depth)).toEqual(['0', '2']);
  });

  it('says so when nothing matches', async () => {
    const o = await overlay();
    await o.push(snapshot([row([])], { searchQuery: 'zzz' }));
    expect(await o.page.locator('.switcher-search-empty').textContent()).toBe('No matching windows or apps');
    expect(await o.page.locator('.switcher-row').count()).toBe(0);
  });

  it('draws the list layout with indents, selection and fallbacks', async () => {
    const o = await overlay();
    await o.push(
      snapshot(
        [
          row(
            [
              entry('com.google.Chrome', { label: 'Google Chrome', isGroup: true, icon: svgIcon('#34a853', 'C') }),
              entry('4121', { label: 'Pull requests', indent: 1, isGroup: true }),
              entry('tab::4121::1', { label: 'PR #214', indent: 2 }),
              entry('4190', { label: 'Old draft', indent: 1, minimized: true }),
            ],
            2,
          ),
        ],
        { searchQuery: 'pr', searchList: true },
      ),
    );
    const items = await o.page.$$eval('.switcher-list-item', (list) =>
      list.map((i) => [
        i.className,
        i.getAttribute('aria-selected'),
        (i as HTMLElement).style.paddingLeft,
        i.querySelector('.switcher-list-icon')!.className,
        i.querySelector('.switcher-list-label')!.textContent,
      ]),
    );
    expect(items).toEqual([
      ['switcher-list-item', 'false', '10px', 'switcher-list-icon', 'Google Chrome'],
      ['switcher-list-item', 'false', '32px', 'switcher-list-icon switcher-list-icon-fallback', 'Pull requests'],
      ['switcher-list-item switcher-list-item-selected', 'true', '54px', 'switcher-list-icon switcher-list-icon-fallback', 'PR #214'],
      ['switcher-list-item tile-minimized', 'false', '32px', 'switcher-list-icon switcher-list-icon-fallback', 'Old draft'],
    ]);
    expect(await o.page.locator('.switcher-list').getAttribute('role')).toBe('listbox');
    expect(await o.page.locator('.switcher-row').count()).toBe(0);
  });

  it('draws an empty panel for an empty list', async () => {
    const o = await overlay();
    await o.push(snapshot([row([])], { searchQuery: 'q', searchList: true }));
    expect(await o.page.locator('.switcher-panel-inner').evaluate((e) => e.childElementCount)).toBe(0);
  });

  it('scrolls the selected list item into view with the least movement', async () => {
    const o = await overlay({ viewport: { width: 900, height: 400 } });
    const items = Array.from({ length: 40 }, (_, i) => entry(`w${i}`, { label: `Window ${i}` }));
    const listTop = () => o.page.locator('.switcher-list').evaluate((l) => l.scrollTop);
    const visible = (i: number) =>
      o.page.evaluate((index) => {
        const list = document.querySelector('.switcher-list')!.getBoundingClientRect();
        const item = document.querySelectorAll('.switcher-list-item')[index].getBoundingClientRect();
        return item.top >= list.top - 0.5 && item.bottom <= list.bottom + 0.5;
      }, i);
    await o.push(snapshot([row(items, 0)], { searchQuery: 'w', searchList: true }));
    expect(await listTop()).toBe(0);
    await o.push(snapshot([row(items, 30)], { searchQuery: 'w', searchList: true }));
    expect(await visible(30)).toBe(true);
    const afterDown = await listTop();
    expect(afterDown).toBeGreaterThan(0);
    await o.push(snapshot([row(items, 29)], { searchQuery: 'w', searchList: true }));
    expect(await listTop()).toBe(afterDown);
    await o.push(snapshot([row(items, 2)], { searchQuery: 'w', searchList: true }));
    expect(await visible(2)).toBe(true);
    expect(await visible(1)).toBe(false);
  });
});

describe('keys and clicks', () => {
  it('sends the command of each key and ignores other keys', async () => {
    const o = await overlay();
    await o.push(demoSnapshot());
    await o.page.locator('#root > main').focus();
    await o.clearCalls();
    const keys = ['Tab', 'Shift+Tab', 'ArrowRight', 'Shift+ArrowRight', 'ArrowLeft', 'Shift+ArrowLeft', 'ArrowDown', 'ArrowUp', 'a', 'Enter', 'Escape'];
    for (const key of keys) await o.page.keyboard.press(key);
    await o.waitForCalls('switcher_cancel');
    expect((await o.commands()).map((c) => [c.name, c.args])).toEqual([
      ['switcher_next', {}],
      ['switcher_prev', {}],
      ['switcher_next', {}],
      ['switcher_next', {}],
      ['switcher_prev', {}],
      ['switcher_prev', {}],
      ['switcher_expand', {}],
      ['switcher_collapse', {}],
      ['switcher_dismiss', {}],
      ['switcher_cancel', {}],
    ]);
    // Tab's default is prevented, so the focus stays on the root.
    expect(await o.page.evaluate(() => document.activeElement?.tagName)).toBe('MAIN');
  });

  it('a click on a group selects it, on a leaf activates it, with the row as depth', async () => {
    const o = await overlay();
    await o.push(demoSnapshot());
    await o.clearCalls();
    await o.page.locator('.switcher-row[data-depth="1"] .tile').nth(1).click();
    await o.page.locator('.switcher-row[data-depth="2"] .tile').nth(3).click();
    await o.page.locator('.switcher-row[data-depth="0"] .tile').nth(2).click();
    await o.waitForCalls('switcher_select_at', 2);
    expect((await o.commands()).map((c) => [c.name, c.args])).toEqual([
      ['switcher_select_at', { depth: 1, index: 1 }],
      ['switcher_activate_at', { depth: 2, index: 3 }],
      ['switcher_select_at', { depth: 0, index: 2 }],
    ]);
  });

  it('a click sends the index the tile has now, also after the entries moved', async () => {
    const o = await overlay();
    const a = entry('a', { label: 'Alpha' });
    const b = entry('b', { label: 'Beta' });
    const c = entry('c', { label: 'Gamma' });
    await o.push(snapshot([row([a, b, c])]));
    await o.push(snapshot([row([c, a, b])]));
    await o.clearCalls();
    await o.page.locator('.tile[data-entry-id="b"]').click();
    expect(await o.waitForCalls('switcher_activate_at')).toEqual([{ depth: 0, index: 2 }]);
  });

  it('a click on a list item always activates, also a group', async () => {
    const o = await overlay();
    await o.push(
      snapshot([row([entry('g', { isGroup: true }), entry('l')])], { searchQuery: 'x', searchList: true }),
    );
    await o.clearCalls();
    await o.page.locator('.switcher-list-item').nth(0).click();
    await o.page.locator('.switcher-list-item').nth(1).click();
    expect(await o.waitForCalls('switcher_activate_at', 2)).toEqual([
      { depth: 0, index: 0 },
      { depth: 0, index: 1 },
    ]);
  });
});

describe('row scrolling', () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => entry(`app${i}`, { label: `App ${i}` }));

  async function scroller(o: Overlay, depth = 0) {
    return o.page.locator(`.switcher-row[data-depth="${depth}"]`).evaluate((r) => {
      const s = r.parentElement!;
      return { left: s.scrollLeft, width: s.clientWidth, content: s.scrollWidth };
    });
  }

  it('brings the selected tile in with 28 px to spare and shows the scroll buttons that apply', async () => {
    const o = await overlay({ viewport: { width: 800, height: 600 } });
    const entries = many(20);
    await o.push(snapshot([row(entries, 0)]));
    const buttons = () =>
      o.page.$$eval('.switcher-row-scroll-button', (bs) => bs.map((b) => [b.getAttribute('aria-label'), (b as HTMLButtonElement).disabled]));
    expect(await buttons()).toEqual([
      ['Scroll row left', true],
      ['Scroll row right', false],
    ]);

    await o.push(snapshot([row(entries, 12)]));
    const s = await scroller(o);
    const tile = await o.page.locator('.tile').nth(12).evaluate((t: HTMLElement) => ({ left: t.offsetLeft, width: t.offsetWidth }));
    expect(s.left + s.width - (tile.left + tile.width)).toBe(28);
    await expect.poll(buttons).toEqual([
      ['Scroll row left', false],
      ['Scroll row right', false],
    ]);

    await o.push(snapshot([row(entries, 1)]));
    const back = await scroller(o);
    const second = await o.page.locator('.tile').nth(1).evaluate((t: HTMLElement) => t.offsetLeft);
    expect(second - back.left).toBe(28);
  });

  it('a scroll button scrolls the row without counting as a click on it', async () => {
    const o = await overlay({ viewport: { width: 800, height: 600 } });
    await o.push(snapshot([row(many(20), 0)]));
    await o.clearCalls();
    await o.page.locator('.switcher-row-scroll-button-right').click();
    await expect.poll(async () => (await scroller(o)).left).toBeGreaterThanOrEqual(120);
    expect(await o.commands()).toEqual([]);
    await expect.poll(() => o.page.locator('.switcher-row-scroll-button-left').isDisabled()).toBe(false);
  });
});

describe('showing', () => {
  it.each([
    [37, '57px'],
    [0, '20px'],
    [-4, '20px'],
    [null, '20px'],
  ])('a safe top of %j pads the overlay by %s', async (answer, padding) => {
    const o = await overlay({ answers: { overlay_safe_top: { ok: true, value: answer } } });
    await o.push(demoSnapshot());
    await o.waitForCalls('overlay_safe_top');
    await expect.poll(() => o.page.locator('.switcher-overlay').evaluate((e) => (e as HTMLElement).style.paddingTop)).toBe(padding);
  });

  it('a rejected safe-top query is logged and keeps the last padding', async () => {
    const o = await overlay({ answers: { overlay_safe_top: { ok: true, value: 30 } } });
    await o.push(demoSnapshot());
    await expect.poll(() => o.page.locator('.switcher-overlay').evaluate((e) => (e as HTMLElement).style.paddingTop)).toBe('50px');
    await o.answer('overlay_safe_top', false, 'main thread gone');
    await o.push(CLOSED);
    await o.push(demoSnapshot());
    const logs = await o.waitForCalls('debug_log');
    expect(logs).toEqual([{ message: 'overlay_safe_top rejected: main thread gone' }]);
    expect(await o.page.locator('.switcher-overlay').evaluate((e) => (e as HTMLElement).style.paddingTop)).toBe('50px');
  });

  const monitor = RETINA_MONITOR;

  it('on a Mac, covers the monitor once each time the snapshot turns visible', async () => {
    const o = await overlay({ answers: { 'plugin:window|current_monitor': { ok: true, value: monitor } } });
    await o.push(demoSnapshot());
    await o.waitForCalls('plugin:window|set_size');
    await o.push(demoSnapshot({ depth: 0 }));
    await o.push(CLOSED);
    await o.push(demoSnapshot());
    await o.waitForCalls('plugin:window|set_size', 2);
    const sizing = (await o.calls()).filter((c) => c.name.startsWith('plugin:window|'));
    const once = [
      { name: 'plugin:window|current_monitor', args: {} },
      { name: 'plugin:window|set_position', args: { x: 100, y: 50 } },
      { name: 'plugin:window|set_size', args: { width: 1440, height: 900 } },
    ];
    expect(sizing).toEqual([...once, ...once]);
  });

  it.each([
    ['setting the position', 'plugin:window|set_position', 'no window', 'full-screen setPosition/setSize chain rejected: no window', ['plugin:window|current_monitor', 'plugin:window|set_position']],
    ['setting the size', 'plugin:window|set_size', 'too big', 'full-screen setPosition/setSize chain rejected: too big', ['plugin:window|current_monitor', 'plugin:window|set_position', 'plugin:window|set_size']],
    ['reading the monitor', 'plugin:window|current_monitor', 'no screen', 'full-screen currentMonitor() rejected: no screen', ['plugin:window|current_monitor']],
  ])('a failure %s is logged and ends the chain', async (_, failing, error, message, steps) => {
    const o = await overlay({
      answers: { 'plugin:window|current_monitor': { ok: true, value: monitor }, [failing]: { ok: false, value: error } },
    });
    await o.push(demoSnapshot());
    expect(await o.waitForCalls('debug_log')).toEqual([{ message }]);
    expect((await o.calls()).map((c) => c.name).filter((n) => n.startsWith('plugin:window|'))).toEqual(steps);
  });

  it('without a monitor the window is left alone', async () => {
    const o = await overlay();
    await o.push(demoSnapshot());
    await o.waitForCalls('plugin:window|current_monitor');
    await o.push(demoSnapshot({ depth: 2 }));
    expect((await o.calls()).map((c) => c.name)).not.toContain('plugin:window|set_position');
  });

  it('on another system the window is not resized and no render is acknowledged', async () => {
    const o = await overlay({ userAgent: USER_AGENTS.linux, answers: { 'plugin:window|current_monitor': { ok: true, value: monitor } } });
    await o.push(demoSnapshot());
    await o.waitForCalls('overlay_safe_top');
    await o.push(demoSnapshot({ depth: 0 }));
    await o.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await o.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const names = (await o.calls()).map((c) => c.name);
    expect(names).not.toContain('plugin:window|current_monitor');
    expect(names).not.toContain('vm_test_render_ack');
  });

  it('nudges the panel backdrop every 900 ms while visible, and stops when hidden', async () => {
    const o = await overlay({ clock: true });
    await o.pauseClock();
    const nudged = () => o.page.locator('.switcher-panel').evaluate((p) => p.classList.contains('switcher-panel--nudge'));
    await o.push(demoSnapshot());
    await o.tick(100); // lets the effects of the render run
    expect(await nudged()).toBe(false);
    await o.tick(900);
    expect(await nudged()).toBe(true);
    await o.tick(900);
    expect(await nudged()).toBe(false);
    const blur = await o.page.locator('.switcher-panel').evaluate((p) => getComputedStyle(p, '::before').backdropFilter);
    await o.tick(900);
    expect(await o.page.locator('.switcher-panel').evaluate((p) => getComputedStyle(p, '::before').backdropFilter)).not.toBe(blur);
    // Hidden, the timer stops: five periods later the flag still holds its
    // last value (a running timer would have flipped it an odd number of times).
    await o.push(CLOSED);
    await o.tick(100);
    await o.tick(5 * 900);
    await o.push(demoSnapshot());
    expect(await nudged()).toBe(true);
  });
});
