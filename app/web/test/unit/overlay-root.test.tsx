import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeProvider } from '../../src/bridge';
import { StandInBridge } from '../../src/bridge/stand-in';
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
