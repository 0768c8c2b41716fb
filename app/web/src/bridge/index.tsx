// The page's only way to the native side. Views take the bridge from context,
// so the real shell and the tests' stand-in plug in at the same place.

import { createContext, type ComponentChildren } from 'preact';
import { useContext } from 'preact/hooks';
import { ChannelBridge } from './channel';
import { errorText, type ShellBridge } from './core';
import type { WebChannelTransport } from './webchannel';

export type { ShellBridge, ShellEvent, EventHandler, Unlisten, Monitor, LaunchAtLogin } from './core';
export type { CommandName, SwitcherMove } from './commands';
export { errorText, SNAPSHOT_EVENT } from './core';

interface ShellGlobals {
  qt?: { webChannelTransport?: WebChannelTransport };
  __korvelShell?: { label?: unknown };
}

/** The bridge to the shell the page is loaded in (BRIDGE.md). */
export function connectShell(scope: ShellGlobals = globalThis as ShellGlobals): ShellBridge {
  const label = scope.__korvelShell?.label;
  return new ChannelBridge(scope.qt?.webChannelTransport, typeof label === 'string' ? label : '');
}

const BridgeContext = createContext<ShellBridge | null>(null);

export function BridgeProvider(props: { bridge: ShellBridge; children: ComponentChildren }) {
  return <BridgeContext.Provider value={props.bridge}>{props.children}</BridgeContext.Provider>;
}

export function useBridge(): ShellBridge {
  const bridge = useContext(BridgeContext);
  if (!bridge) throw new Error('no bridge provided');
  return bridge;
}

/** Reports a page-side failure to the native log; a failure to report is dropped. */
export function debugLog(bridge: ShellBridge, prefix: string, error: unknown): void {
  bridge.invoke('debug_log', { message: prefix + errorText(error) }).catch(() => undefined);
}
