import { afterEach, describe, expect, it, vi } from 'vitest';
import { connectShell, type ShellEvent } from '../../src/bridge';
import { BridgeCore } from '../../src/bridge/core';
import { StandInBridge } from '../../src/bridge/stand-in';
import { installFakeShell, type FakeShellOptions } from '../support/fake-shell';
import { entry, RETINA_MONITOR, row, snapshot } from '../support/snapshots';

function connect(options: FakeShellOptions = { label: 'main' }) {
  const scope: Record<string, unknown> = {};
  const shell = installFakeShell(options, scope);
  return { shell, bridge: connectShell(scope) };
}


afterEach(() => vi.restoreAllMocks());

describe('the channel bridge', () => {
  it('reads the window label the shell gave the page, without asking', () => {
    expect(connect({ label: 'settings' }).bridge.windowLabel).toBe('settings');
    expect(connect({}).bridge.windowLabel).toBe('');
  });

  it('invokes a command by name with its named arguments and resolves with the answer', async () => {
    const { shell, bridge } = connect({ label: 'main', answers: { overlay_safe_top: { ok: true, value: 37.5 } } });
    await expect(bridge.invoke('overlay_safe_top')).resolves.toBe(37.5);
    await expect(bridge.invoke('switcher_select_at', { depth: 1, index: 4 })).resolves.toBeNull();
    expect(shell.calls).toEqual([
      { name: 'overlay_safe_top', args: {} },
      { name: 'switcher_select_at', args: { depth: 1, index: 4 } },
    ]);
  });

  it('waits for the channel before the first request', async () => {
    const { shell, bridge } = connect();
    const answer = bridge.invoke('switcher_next');
    expect(shell.sent.map((m) => m.type)).toEqual([3]);
    await answer;
    // init; on its answer the two signal connections, the queued call, then idle
    expect(shell.sent.map((m) => m.type)).toEqual([3, 7, 7, 6, 4]);
    const call = shell.sent[3];
    expect(call).toMatchObject({ object: 'korvel', method: 5, args: ['1', 'switcher_next', '{}'] });
    expect(typeof call.id).toBe('number');
  });

  it('rejects with the error text of a failed command', async () => {
    const { bridge } = connect({ label: 'main', answers: { switcher_next: { ok: false, value: 'Command switcher_next not found' } } });
    await expect(bridge.invoke('switcher_next')).rejects.toBe('Command switcher_next not found');
  });

  it('settles each request once: stray and repeated replies are dropped', async () => {
    const { shell, bridge } = connect();
    shell.hold('overlay_safe_top');
    const answer = bridge.invoke('overlay_safe_top');
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    shell.replyRaw('99', true, '1');
    shell.replyRaw('1', true, '5');
    shell.replyRaw('1', false, '"late"');
    await expect(answer).resolves.toBe(5);
    shell.release('overlay_safe_top');
    await expect(bridge.invoke('switcher_next')).resolves.toBeNull();
  });

  it('rejects an answer that is not JSON', async () => {
    const { shell, bridge } = connect();
    shell.hold('overlay_safe_top');
    const answer = bridge.invoke('overlay_safe_top');
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    shell.replyRaw('1', true, '{oops');
    await expect(answer).rejects.toMatch(/^the answer to request 1 is not JSON/);
  });

  it('rejects every request when the page has no shell', async () => {
    const { bridge } = connect({ noTransport: true });
    await expect(bridge.invoke('switcher_next')).rejects.toBe('the native bridge is not available in this page');
  });

  it('refuses a shell that speaks another protocol', async () => {
    const { bridge } = connect({ label: 'main', protocol: 2 });
    await expect(bridge.invoke('switcher_next')).rejects.toBe('the shell speaks bridge protocol 2, the page 1');
    await expect(connect({ label: 'main', protocol: 1 }).bridge.invoke('switcher_next')).resolves.toBeNull();
  });

  it('subscribes once per event name and delivers payloads to every listener of it', async () => {
    const { shell, bridge } = connect();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const stopFirst = await bridge.listen('switcher://state', (e) => first.push(e.payload));
    const stopSecond = await bridge.listen('switcher://state', (e) => second.push(e.payload));
    await bridge.listen('updates://status', () => first.push('wrong event'));
    expect(shell.calls.filter((c) => c.name === 'plugin:event|listen').map((c) => c.args)).toEqual([
      { event: 'switcher://state' },
      { event: 'updates://status' },
    ]);
    shell.emit('switcher://state', { visible: true });
    await vi.waitFor(() => expect(second).toHaveLength(1));
    expect(first).toEqual([{ visible: true }]);

    stopFirst();
    stopFirst();
    expect(shell.calls.some((c) => c.name === 'plugin:event|unlisten')).toBe(false);
    stopSecond();
    await vi.waitFor(() => expect(shell.subscribed).toEqual(['updates://status']));
    expect(shell.calls.filter((c) => c.name === 'plugin:event|unlisten').map((c) => c.args)).toEqual([
      { event: 'switcher://state' },
    ]);
  });

  it('hands a payload that is not JSON to the listener as a throwing read, and goes on', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { shell, bridge } = connect();
    const seen: string[] = [];
    await bridge.listen('switcher://state', (e: ShellEvent<unknown>) => {
      try {
        seen.push(JSON.stringify(e.payload));
      } catch (error) {
        seen.push(`threw ${(error as Error).name}`);
      }
    });
    await bridge.listen('switcher://state', () => {
      throw new Error('listener failure');
    });
    shell.emitText('switcher://state', '{not json');
    shell.emit('switcher://state', 1);
    await vi.waitFor(() => expect(seen).toEqual(['threw SyntaxError', '1']));
  });

  it('hands listeners a snapshot whose rows the shell shares whole, with the entries arrays of the last', async () => {
    const { shell, bridge } = connect();
    type Snapshot = { rows: Array<{ entries: unknown[]; selectedIndex: number }> };
    const seen: Snapshot[] = [];
    await bridge.listen('switcher://state', (e: ShellEvent<Snapshot>) => seen.push(e.payload));
    const apps = [entry('a'), entry('b')];
    const first = snapshot([row(apps), row([entry('1')])]);
    const next = snapshot([row(apps, 1), row([entry('2')])]);
    shell.emit('switcher://state', first);
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    shell.emit('switcher://state', next);
    expect(JSON.parse(shell.lastEventText ?? '').rows.map((r: { entries: unknown }) => r.entries)).toEqual([null, [entry('2')]]);
    await vi.waitFor(() => expect(seen).toHaveLength(2));
    expect(seen[1]).toEqual(next);
    expect(seen[1].rows[0].entries).toBe(seen[0].rows[0].entries);
  });

  it('reads every snapshot, also one no listener is left for, since the next may share its rows', () => {
    class Probe extends BridgeCore {
      protected call(): Promise<unknown> {
        return Promise.resolve(null);
      }
      push(event: string, text: string) {
        this.receiveEvent(event, text);
      }
    }
    const probe = new Probe('main');
    const whole = JSON.stringify(snapshot([row([entry('a')])]));
    probe.push('switcher://state', whole);
    const seen: unknown[] = [];
    void probe.listen('switcher://state', (e) => seen.push(e.payload));
    probe.push('switcher://state', whole.replace(/"entries":\[.*\],"selectedIndex"/, '"entries":null,"selectedIndex"'));
    expect(seen).toEqual([snapshot([row([entry('a')])])]);
  });

  it('emits to every window through the shell, this page included', async () => {
    const { shell, bridge } = connect();
    const seen: unknown[] = [];
    await bridge.listen('settings_preview://config', (e) => seen.push(e.payload));
    await bridge.emit('settings_preview://config', { active: true });
    await vi.waitFor(() => expect(seen).toEqual([{ active: true }]));
    expect(shell.calls.at(-1)).toEqual({
      name: 'plugin:event|emit',
      args: { event: 'settings_preview://config', payload: { active: true } },
    });
  });

  it('maps the window and login-item operations onto shell requests', async () => {
    const monitor = RETINA_MONITOR;
    const { shell, bridge } = connect({
      label: 'main',
      answers: {
        'plugin:window|current_monitor': { ok: true, value: monitor },
        'plugin:autostart|is_enabled': { ok: true, value: true },
      },
    });
    await expect(bridge.currentMonitor()).resolves.toEqual(monitor);
    await bridge.setPosition(10, 20.5);
    await bridge.setSize(1440, 900);
    await expect(bridge.launchAtLogin.isEnabled()).resolves.toBe(true);
    await bridge.launchAtLogin.enable();
    await bridge.launchAtLogin.disable();
    expect(shell.calls).toEqual([
      { name: 'plugin:window|current_monitor', args: {} },
      { name: 'plugin:window|set_position', args: { x: 10, y: 20.5 } },
      { name: 'plugin:window|set_size', args: { width: 1440, height: 900 } },
      { name: 'plugin:autostart|is_enabled', args: {} },
      { name: 'plugin:autostart|enable', args: {} },
      { name: 'plugin:autostart|disable', args: {} },
    ]);
  });

  it('a refused subscription rejects the listen and leaves nothing subscribed', async () => {
    const { shell, bridge } = connect({
      label: 'main',
      answers: { 'plugin:event|listen': { ok: false, value: 'event.listen not allowed' } },
    });
    await expect(bridge.listen('switcher://state', () => undefined)).rejects.toBe('event.listen not allowed');
    shell.answer('plugin:event|listen', true, null);
    const seen: unknown[] = [];
    await bridge.listen('switcher://state', (e) => seen.push(e.payload));
    expect(shell.calls.filter((c) => c.name === 'plugin:event|listen')).toHaveLength(2);
    shell.emit('switcher://state', 3);
    await vi.waitFor(() => expect(seen).toEqual([3]));
  });
});

describe('the stand-in bridge', () => {
  it('records requests, answers from its table and delivers only subscribed events', async () => {
    const bridge = new StandInBridge('live_preview');
    bridge.answer('overlay_safe_top', () => 12);
    bridge.answer('switcher_next', () => {
      throw 'worker gone';
    });
    await expect(bridge.invoke('overlay_safe_top')).resolves.toBe(12);
    await expect(bridge.invoke('switcher_next')).rejects.toBe('worker gone');
    const seen: unknown[] = [];
    bridge.deliver('switcher://state', 'before');
    const stop = await bridge.listen('switcher://state', (e) => seen.push(e.payload));
    bridge.deliver('switcher://state', 'after');
    stop();
    bridge.deliver('switcher://state', 'stopped');
    expect(seen).toEqual(['after']);
    expect(bridge.windowLabel).toBe('live_preview');
    expect(bridge.commands().map((c) => c.name)).toEqual(['overlay_safe_top', 'switcher_next']);
  });
});
