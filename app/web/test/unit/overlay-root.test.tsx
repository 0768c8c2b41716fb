import { options, render, type VNode } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeProvider } from '../../src/bridge';
import { StandInBridge } from '../../src/bridge/stand-in';
import { SwitcherRow } from '../../src/overlay/SwitcherRow';
import { SwitcherTile } from '../../src/overlay/SwitcherTile';
import type { EntryDto, SwitcherStateDto } from '../../src/state';
import { ViewRouter } from '../../src/ViewRouter';
import { entry, row, snapshot } from '../support/snapshots';

let container: HTMLElement;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
});
afterEach(() => {
  render(null, container);
  container.remove();
});

async function mount(bridge: StandInBridge) {
  await act(async () => {
    render(
      <BridgeProvider bridge={bridge}>
        <ViewRouter />
      </BridgeProvider>,
      container,
    );
  });
}

describe('the overlay root', () => {
  it('listens to snapshots while mounted and stops when unmounted', async () => {
    const bridge = new StandInBridge('main');
    await mount(bridge);
    expect(bridge.isSubscribed('switcher://state')).toBe(true);
    await act(async () => bridge.deliver('switcher://state', snapshot([row([entry('a'), entry('b')])])));
    expect(container.querySelectorAll('.tile')).toHaveLength(2);
    await act(async () => render(null, container));
    expect(bridge.isSubscribed('switcher://state')).toBe(false);
    expect(bridge.callsOf('plugin:event|unlisten')).toEqual([{ event: 'switcher://state' }]);
  });

  it('stops listening also when unmounted before the subscription was answered', async () => {
    const bridge = new StandInBridge('main');
    let answer: (value: null) => void = () => undefined;
    bridge.answer('plugin:event|listen', () => new Promise((resolve) => (answer = resolve)));
    await mount(bridge);
    expect(bridge.callsOf('plugin:event|listen')).toHaveLength(1);
    await act(async () => render(null, container));
    expect(bridge.callsOf('plugin:event|unlisten')).toEqual([]);
    answer(null);
    await vi.waitFor(() => expect(bridge.callsOf('plugin:event|unlisten')).toEqual([{ event: 'switcher://state' }]));
  });

  it('logs a refused subscription', async () => {
    const bridge = new StandInBridge('main');
    bridge.answer('plugin:event|listen', () => {
      throw 'not allowed';
    });
    await mount(bridge);
    expect(bridge.callsOf('debug_log')).toEqual([{ message: 'listen(switcher://state) rejected: not allowed' }]);
  });

  it.each(['settings', 'live_preview'])('the %s window does not listen to snapshots', async (label) => {
    const bridge = new StandInBridge(label);
    await mount(bridge);
    expect(bridge.calls).toEqual([]);
    expect(container.querySelector('main')?.dataset.view).toBe(label);
  });
});

/** Counts the renders of rows and tiles through Preact's render hook (`__r` in its build). */
function renderCounter() {
  const hooks = options as typeof options & { __r?: (vnode: VNode) => void };
  const chained = hooks.__r;
  const counts = { rows: 0, tiles: 0 };
  hooks.__r = (vnode) => {
    const type: unknown = vnode.type;
    if (type === SwitcherRow) counts.rows++;
    if (type === SwitcherTile) counts.tiles++;
    chained?.(vnode);
  };
  return {
    counts,
    reset: () => Object.assign(counts, { rows: 0, tiles: 0 }),
    stop: () => (hooks.__r = chained),
  };
}

describe('what a snapshot re-renders', () => {
  const named = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => entry(`${prefix}${i}`, { label: `${prefix} ${i}` }));
  const apps = named('app', 4);
  const windows = named('window', 5);
  const tabs = named('tab::1::', 6);
  const desktop = (selected: [number, number, number], depth = 2, tabRow: EntryDto[] = tabs): SwitcherStateDto =>
    snapshot([row(apps, selected[0]), row(windows, selected[1]), row(tabRow, selected[2])], { depth });

  it.each([
    ['nothing changed', desktop([0, 0, 0]), 0, 0],
    ['Next in the current row', desktop([0, 0, 1]), 1, 2],
    ['the selection moved in a row above', desktop([0, 3, 0]), 1, 2],
    ['one label changed', desktop([0, 0, 0], 2, [...tabs.slice(0, 5), { ...tabs[5], label: 'renamed' }]), 1, 1],
    ['the current row moved up', desktop([0, 0, 0], 1), 2, windows.length + tabs.length],
  ])('%s: rows and tiles whose drawing changed, and no others', async (_, next, rows, tiles) => {
    const bridge = new StandInBridge('main');
    await mount(bridge);
    await act(async () => bridge.deliver('switcher://state', desktop([0, 0, 0])));
    const counter = renderCounter();
    try {
      await act(async () => bridge.deliver('switcher://state', next));
      expect(counter.counts).toEqual({ rows, tiles });
    } finally {
      counter.stop();
    }
    const selected = [...container.querySelectorAll('.tile-selected')].map((tile) => (tile as HTMLElement).dataset.entryId);
    expect(selected).toEqual(next.rows.map((r) => r.entries[r.selectedIndex].id));
    expect(container.querySelectorAll('.tile-selected-active')).toHaveLength(1);
  });
});
