// Whole switches on the stand-in's built-in desktop, driven from outside: keys
// through korvel-simctl, the outcome read from the stand-in's state, the
// diagnostic dump and the log, and the overlay page over the debugging port.
//
// The built-in desktop (libs/macos-sim/src/default_scene.cpp) at start: Space 1
// current, Terminal (window 141) in front, then Finder, Safari and Chrome by
// recent use. Terminal's "htop" (143) is on Space 3; Mail has 151 and 152 on
// Space 1; Chrome's window 121 on Space 1 has the tabs "Inbox", "Google
// Calendar" and a pull request.

import { afterEach, describe, expect, it } from 'vitest';
import {
  defaultScene,
  Korvel,
  waitFor,
  type Front,
  type KeyEvent,
  type PageRow,
  type PageSocket,
  type Snapshot,
  type StartOptions,
} from './harness';

const KORVEL = 100;  // the stand-in gives the program this simulated pid
const FINDER = 401;
const CHROME = 423;
const TERMINAL = 440;
const MAIL = 452;
const SETTINGS_ID = '__korvel_settings__';
// The stand-in's platform calls that bring another application or window forward.
const ACTIVATIONS = ['NSRunningApplication_activateWithOptions', '_SLPSSetFrontProcessWithOptions'];

let korvel: Korvel | undefined;

afterEach(async () => {
  const running = korvel;
  korvel = undefined;
  if (running) expect(await running.stop()).toBe(0);
});

async function start(options: StartOptions = {}): Promise<Korvel> {
  korvel = await Korvel.start(options);
  await korvel.waitForTap();
  return korvel;
}

const isOpen = (s: Snapshot) => s.visible;
const isClosed = (s: Snapshot) => !s.visible && s.rows.length === 0;

function selectedEntry(s: Snapshot) {
  const row = s.rows[s.depth];
  return row?.entries[row.selectedIndex];
}

function ids(s: Snapshot, depth: number): string[] {
  return s.rows[depth]?.entries.map((e) => e.id) ?? [];
}

async function frontBecomes(k: Korvel, want: Front): Promise<void> {
  let last: Front | undefined;
  try {
    await waitFor('the desktop to come to the target', async () => {
      last = await k.front();
      return last.pid === want.pid && last.window === want.window && last.space === want.space;
    }, 15_000);
  } catch {
    expect(last, 'front application, focused window, current Space').toEqual(want);
  }
}

/** The number of calls that brought another application or window forward so far. */
async function activationCalls(k: Korvel): Promise<number> {
  let count = 0;
  for (const name of ACTIVATIONS) {
    count += ((await k.simctl('calls', name, '--limit', '0')) as { count: number }).count;
  }
  return count;
}

/** Makes Mail's window `number` the previously used one and Terminal's 141 the current one. */
async function useMailThenTerminal(k: Korvel, number: number): Promise<void> {
  const recorded = (id: string) => k.errors().split(`korvel[frontmost-mru]: recording frontmost app_id="${id}"`).length;
  const focused = () =>
    k.errors().split(`korvel[window-mru]: recording last window for app_id="com.apple.mail" -> window_id="${number}"`).length;
  const mail = recorded('com.apple.mail');
  const window = focused();
  await k.simctl('click', String(number));
  await waitFor('Mail and its window recorded as used', () => recorded('com.apple.mail') > mail && focused() > window);
  const terminal = recorded('com.apple.Terminal');
  await k.simctl('click', '141');
  await waitFor('Terminal recorded as used', () => recorded('com.apple.Terminal') > terminal);
  expect(await k.front()).toEqual({ pid: TERMINAL, window: 141, space: 1 });
}

function tabKeyDown(events: KeyEvent[]): KeyEvent | undefined {
  return events.find((e) => e.key === 'tab' && e.type === 'key-down');
}

/** Why the page's rows differ from the snapshot's; undefined when they agree. */
function pageDiffers(drawn: PageRow[], s: Snapshot): string | undefined {
  if (drawn.length !== s.rows.length) return `${drawn.length} rows drawn, ${s.rows.length} sent`;
  for (const row of drawn) {
    const sent = s.rows[row.depth];
    if (!sent) return `row ${row.depth} drawn but not sent`;
    if (row.active !== (row.depth === s.depth)) return `row ${row.depth} drawn ${row.active ? '' : 'in'}active`;
    // A long row draws only the tiles near its selection.
    const offset = sent.entries.findIndex((e) => e.id === row.ids[0]);
    const window = sent.entries.slice(offset, offset + row.ids.length);
    if (offset < 0 || JSON.stringify(window.map((e) => e.id)) !== JSON.stringify(row.ids)) {
      return `row ${row.depth} draws ${JSON.stringify(row.ids)}`;
    }
    if (JSON.stringify(window.map((e) => e.label)) !== JSON.stringify(row.labels)) {
      return `row ${row.depth} labels ${JSON.stringify(row.labels)}`;
    }
    if (row.selected < 0 || offset + row.selected !== sent.selectedIndex) {
      return `row ${row.depth} selects ${offset + row.selected}, the worker ${sent.selectedIndex}`;
    }
  }
  return undefined;
}

/** Waits until the overlay page draws exactly the snapshot's rows and selection. */
async function pageShows(page: PageSocket, s: Snapshot): Promise<void> {
  let why: string | undefined = 'nothing drawn';
  try {
    await waitFor('the page to show the worker\'s selection', async () => {
      if (!(await page.evaluate<boolean>("document.querySelector('.tile-selected-active') !== null"))) {
        why = 'no active selected tile';
        return false;
      }
      why = pageDiffers(await page.overlayView(), s);
      return why === undefined;
    }, 15_000);
  } catch {
    expect.fail(`the overlay page does not show the snapshot: ${why}`);
  }
}

describe('whole switches on the simulated desktop', () => {
  it('a quick Command-Tab lands on the previously used application and window', async () => {
    const k = await start();
    // Mail's second window, not its frontmost one, was the last used.
    await useMailThenTerminal(k, 152);
    expect(tabKeyDown(await k.key('cmd+tab'))?.swallowed).toBe(true);
    await frontBecomes(k, { pid: MAIL, window: 152, space: 1 });
    await k.waitForDump('the closed snapshot', isClosed);
    expect(k.log()).toContain('korvel[gesture]: event received: Released');
  });

  it('Command held, Tab three times: the page shows the selection and the release activates it', async () => {
    const k = await start();
    const overlay = await k.page('main');
    await k.keyDown('cmd');
    await k.key('tab', 'tab', 'tab');
    const s = await k.waitForDump('the fourth application selected', (d) => isOpen(d) && d.rows[0].selectedIndex === 3);
    expect(ids(s, 0).slice(0, 4)).toEqual(['com.apple.Terminal', 'com.apple.finder', 'com.apple.Safari', 'com.google.Chrome']);
    expect(s.depth).toBe(0);
    // The row below previews Chrome's windows, Space 1's first.
    expect(ids(s, 1)[0]).toBe('121');

    await pageShows(overlay, s);
    await overlay.saveScreenshot('three-tabs.png');

    await k.keyUp('cmd');
    await frontBecomes(k, { pid: CHROME, window: 121, space: 1 });
    await k.waitForDump('the closed snapshot', isClosed);
  });

  it('Shift-Tab steps back and Escape closes without activating anything', async () => {
    const k = await start();
    await k.keyDown('cmd');
    await k.key('tab', 'tab');
    await k.waitForDump('the third application selected', (d) => isOpen(d) && d.rows[0].selectedIndex === 2);
    const before = await activationCalls(k);
    await k.key('shift+tab');
    const s = await k.waitForDump('one step back', (d) => isOpen(d) && d.rows[0].selectedIndex === 1);
    expect(selectedEntry(s)?.id).toBe('com.apple.finder');

    const events = await k.key('escape');
    expect(events.find((e) => e.key === 'escape' && e.type === 'key-down')?.swallowed).toBe(true);
    await k.waitForDump('the closed snapshot', isClosed);
    await k.keyUp('cmd');
    expect(k.log()).toContain('korvel[gesture]: event received: Cancelled');
    expect(k.log()).not.toContain('korvel[gesture]: event received: Released');

    // Nothing was brought forward: Terminal keeps its window, the Space stays.
    const state = await k.state();
    expect(await activationCalls(k)).toBe(before);
    expect(state.apps.find((a) => a.pid === TERMINAL)?.focused_window).toBe(141);
    expect([KORVEL, TERMINAL]).toContain(state.front_app?.pid);
    expect(state.displays.find((d) => d.main)?.current_space).toBe(1);
  });

  it('a typed search and Return activate a window on another Space, which becomes current', async () => {
    const k = await start();
    const overlay = await k.page('main');
    await k.keyDown('cmd');
    await k.key('tab', 'h', 't', 'o', 'p');
    const s = await k.waitForDump('the search for "htop"', (d) => isOpen(d) && d.searchQuery === 'htop');
    expect(ids(s, 0)).toEqual(['com.apple.Terminal']);
    expect(ids(s, 1)).toEqual(['143']);
    // Search mode: letting go of Command closes nothing.
    await k.keyUp('cmd');
    expect(k.dump()?.visible).toBe(true);

    await waitFor('the page to draw the result', () =>
      overlay.evaluate<boolean>("document.querySelector('.tile[data-entry-id=\"143\"]') !== null"), 15_000);
    await overlay.saveScreenshot('search-htop.png');

    await k.key('return');
    await frontBecomes(k, { pid: TERMINAL, window: 143, space: 3 });
    await k.waitForDump('the closed snapshot', isClosed);
  });

  it('a browser tab reached through its tab row becomes active, its window focused and the browser in front', async () => {
    const k = await start();
    await k.keyDown('cmd');
    await k.key('tab', 'c', 'a', 'l', 'e', 'n', 'd', 'a', 'r');
    const tab = 'tab::com.google.Chrome::1953::2';
    // The tab listing starts with the first keystroke and joins the results
    // when it arrives; the selection stays where it was then (on Calendar's
    // window when the listing came last).
    const found = await k.waitForDump('Chrome among the results', (d) =>
      isOpen(d) && d.searchQuery === 'calendar' && ids(d, 0).length === 2);
    expect(ids(found, 0)).toEqual(['com.google.Chrome', '211']);
    if (found.rows[0].selectedIndex !== 0) await k.key('left');
    const s = await k.waitForDump('the calendar tab under Chrome', (d) =>
      d.rows[0].selectedIndex === 0 && ids(d, 2).includes(tab));
    expect(ids(s, 1)).toEqual(['121']);
    await k.key('down');
    await k.waitForDump('the window row', (d) => d.depth === 1 && selectedEntry(d)?.id === '121');
    await k.key('down');
    const t = await k.waitForDump('the tab row', (d) => d.depth === 2 && selectedEntry(d)?.id === tab);
    expect(selectedEntry(t)?.label).toBe('Google Calendar - Week of 9 March');

    await k.key('return');
    await frontBecomes(k, { pid: CHROME, window: 121, space: 1 });
    const state = await k.waitForState('the calendar tab active', (st) =>
      st.windows.find((w) => w.number === 121)?.browser?.tabs[1].active === true);
    expect(state.windows.find((w) => w.number === 121)?.title).toBe('Google Calendar - Week of 9 March');
    await k.waitForDump('the closed snapshot', isClosed);
  });

  it('the settings entry, pinned at the end past Tab\'s reach, presents the settings window', async () => {
    const k = await start({ settings: { show_settings_entry_in_switcher: true } });
    await k.keyDown('cmd');
    await k.key('tab');
    const s = await k.waitForDump('the overlay open', (d) => isOpen(d) && d.rows[0].selectedIndex === 1);
    const last = s.rows[0].entries.length - 1;
    expect(s.rows[0].entries[last]).toMatchObject({ id: SETTINGS_ID, label: 'Settings', isPinned: true });
    // Tab wraps round before the pinned entry.
    await k.key(...Array<string>(last - 1).fill('tab'));
    await k.waitForDump('Tab back at the first entry', (d) => d.rows[0].selectedIndex === 0);
    // The right arrow moves over pinned entries too.
    await k.key(...Array<string>(last).fill('right'));
    await k.waitForDump('the settings entry selected', (d) => selectedEntry(d)?.id === SETTINGS_ID);

    await k.keyUp('cmd');
    await k.waitForDump('the closed snapshot', isClosed);
    await k.waitForLog('korvel[lib]: present_settings() called');
    const panels = await waitFor('the settings window shown', async () => {
      const p = (await k.simctl('raw', '{"cmd": "panels"}')) as {
        panels: Array<{ visible: boolean; key: boolean; effect_views: unknown[] }>;
        app_active: boolean;
      };
      return p.app_active && p.panels.some((w) => w.visible && w.key && w.effect_views.length > 0) ? p : undefined;
    });
    expect(panels.app_active).toBe(true);
    await frontBecomes(k, { pid: KORVEL, window: null, space: 1 });
  });

  it('a lane shortcut from the settings file opens the lane on the front application\'s windows', async () => {
    const k = await start({ settings: { lane_bindings: { windows_lane: { modifier: 'Option', key_code: 18 } } } });
    await k.keyDown('opt');
    await k.key('1');
    const s = await k.waitForDump('the windows lane open', (d) => isOpen(d) && d.depth === 1);
    expect(selectedEntry(s)?.id).toBe('141');
    expect(ids(s, 0)[s.rows[0].selectedIndex]).toBe('com.apple.Terminal');
    expect(ids(s, 1)).toEqual(['141', '143', '142']);
    // The lane's key again steps along the lane.
    await k.key('1');
    await k.waitForDump('the next window', (d) => d.depth === 1 && selectedEntry(d)?.id === '143');
    await k.keyUp('opt');
    await frontBecomes(k, { pid: TERMINAL, window: 143, space: 3 });
    await k.waitForDump('the closed snapshot', isClosed);
  });

  it('with Input Monitoring denied no session opens; once granted and retried a quick switch works', async () => {
    const scene = defaultScene();
    scene.permissions = { accessibility: true, screen_recording: true, input_monitoring: 'denied' };
    const k = (korvel = await Korvel.start({ scene }));
    await k.waitForLog('korvel[permissions]: retry_gesture() still failing: ');
    expect(k.log()).not.toContain('succeeded -- CGEventTap created');

    const events = await k.key('cmd+tab');
    expect(tabKeyDown(events)).toMatchObject({ swallowed: false, delivered_to: TERMINAL });
    expect(await k.front()).toEqual({ pid: TERMINAL, window: 141, space: 1 });
    expect(k.dump()).toBeUndefined();
    expect(k.log()).not.toContain('korvel[gesture]: event received');

    await k.simctl('grant', 'input-monitoring');
    const settings = await k.page('settings');
    expect(await settings.command('retry_gesture_listener')).toBeNull();
    await k.waitForTap();
    expect(tabKeyDown(await k.key('cmd+tab'))?.swallowed).toBe(true);
    await frontBecomes(k, { pid: FINDER, window: 101, space: 1 });
    await k.waitForDump('the closed snapshot', isClosed);
  });
});
