// What the page can ask of the native side, and the part of it that every
// implementation shares: the shell operation names, the local event
// listeners and the mapping of window and login-item operations onto calls.
// An implementation only supplies `call` (one request, one answer) and feeds
// incoming events to `receiveEvent`.

import { SnapshotReader } from '../snapshotText';
import type { ArgsParam, CommandName, CommandResult } from './commands';

/** The event whose payloads are switcher snapshots, whose rows the shell may send as shared (BRIDGE.md). */
export const SNAPSHOT_EVENT = 'switcher://state';

export interface ShellEvent<T> {
  event: string;
  /**
   * Parsed on first access; a payload that is not JSON throws here, inside the
   * handler. A snapshot's rows whose entries did not change since the last
   * snapshot hold the same entries arrays as then.
   */
  readonly payload: T;
}

export type EventHandler<T> = (event: ShellEvent<T>) => void;
export type Unlisten = () => void;

export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface PhysicalSize {
  width: number;
  height: number;
}
export interface Monitor {
  name: string | null;
  scaleFactor: number;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

export interface LaunchAtLogin {
  isEnabled(): Promise<boolean>;
  enable(): Promise<void>;
  disable(): Promise<void>;
}

export interface ShellBridge {
  /** The label of the window the page runs in, known at load. */
  readonly windowLabel: string;
  invoke<K extends CommandName>(command: K, ...args: ArgsParam<K>): Promise<CommandResult<K>>;
  listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  /** Delivered to the listeners of every window, this one included. */
  emit(event: string, payload?: unknown): Promise<void>;
  currentMonitor(): Promise<Monitor | null>;
  /** Logical pixels. */
  setPosition(x: number, y: number): Promise<void>;
  /** Logical pixels. */
  setSize(width: number, height: number): Promise<void>;
  readonly launchAtLogin: LaunchAtLogin;
}

/** Names of the shell operations the page uses (see BRIDGE.md for the granted set). */
export const ShellOp = {
  listen: 'plugin:event|listen',
  unlisten: 'plugin:event|unlisten',
  emit: 'plugin:event|emit',
  currentMonitor: 'plugin:window|current_monitor',
  setPosition: 'plugin:window|set_position',
  setSize: 'plugin:window|set_size',
  autostartIsEnabled: 'plugin:autostart|is_enabled',
  autostartEnable: 'plugin:autostart|enable',
  autostartDisable: 'plugin:autostart|disable',
} as const;

/** The text of a rejection: commands reject with the error text itself. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export abstract class BridgeCore implements ShellBridge {
  private readonly listeners = new Map<string, Set<EventHandler<unknown>>>();
  private readonly snapshots = new SnapshotReader();

  constructor(readonly windowLabel: string) {}

  /** Sends one request to the native side; settles exactly once. */
  protected abstract call(name: string, args: Record<string, unknown>): Promise<unknown>;

  invoke<K extends CommandName>(command: K, ...args: ArgsParam<K>): Promise<CommandResult<K>> {
    return this.call(command, (args[0] ?? {}) as Record<string, unknown>) as Promise<CommandResult<K>>;
  }

  async listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    let set = this.listeners.get(event);
    const first = !set;
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const entry = handler as EventHandler<unknown>;
    set.add(entry);
    if (first) {
      try {
        await this.call(ShellOp.listen, { event });
      } catch (error) {
        set.delete(entry);
        if (set.size === 0 && this.listeners.get(event) === set) this.listeners.delete(event);
        throw error;
      }
    }
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      const current = this.listeners.get(event);
      if (!current || !current.delete(entry) || current.size > 0) return;
      this.listeners.delete(event);
      this.call(ShellOp.unlisten, { event }).catch(() => undefined);
    };
  }

  async emit(event: string, payload: unknown = null): Promise<void> {
    await this.call(ShellOp.emit, { event, payload });
  }

  async currentMonitor(): Promise<Monitor | null> {
    return ((await this.call(ShellOp.currentMonitor, {})) as Monitor | null) ?? null;
  }

  async setPosition(x: number, y: number): Promise<void> {
    await this.call(ShellOp.setPosition, { x, y });
  }

  async setSize(width: number, height: number): Promise<void> {
    await this.call(ShellOp.setSize, { width, height });
  }

  readonly launchAtLogin: LaunchAtLogin = {
    isEnabled: async () => (await this.call(ShellOp.autostartIsEnabled, {})) === true,
    enable: async () => {
      await this.call(ShellOp.autostartEnable, {});
    },
    disable: async () => {
      await this.call(ShellOp.autostartDisable, {});
    },
  };

  /** Hands an event from the native side to this page's listeners of its name. */
  protected receiveEvent(event: string, payloadJson: string): void {
    const set = this.listeners.get(event);
    let read: () => unknown = () => JSON.parse(payloadJson);
    if (event === SNAPSHOT_EVENT) {
      // Every snapshot is read, listened to or not: the next one may share its rows.
      try {
        const snapshot = this.snapshots.read(payloadJson);
        read = () => snapshot;
      } catch (error) {
        read = () => {
          throw error;
        };
      }
    }
    if (!set || set.size === 0) return;
    let parsed = false;
    let value: unknown;
    const shellEvent: ShellEvent<unknown> = {
      event,
      get payload() {
        if (!parsed) {
          value = read();
          parsed = true;
        }
        return value;
      },
    };
    for (const handler of [...set]) {
      try {
        handler(shellEvent);
      } catch (error) {
        // A listener reports its own failures; one that throws must not
        // keep the event from the others.
        console.error(`listener of ${event} threw`, error);
      }
    }
  }
}
