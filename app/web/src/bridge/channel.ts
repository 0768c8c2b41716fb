// The bridge to the real shell: the object "korvel" published on the page's
// Qt WebChannel. Protocol: BRIDGE.md.

import { BridgeCore } from './core';
import { ChannelObject, WebChannel, type WebChannelTransport } from './webchannel';

export const BRIDGE_OBJECT = 'korvel';
export const PROTOCOL_VERSION = 1;

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

export class ChannelBridge extends BridgeCore {
  private object: ChannelObject | null = null;
  private failure: string | null = null;
  private readonly queued: Array<() => void> = [];
  private readonly pending = new Map<string, Pending>();
  private nextRequest = 1;

  constructor(transport: WebChannelTransport | undefined, windowLabel: string) {
    super(windowLabel);
    if (!transport) {
      this.failure = 'the native bridge is not available in this page';
      return;
    }
    new WebChannel(transport, (channel) => this.opened(channel));
  }

  private opened(channel: WebChannel): void {
    const object = channel.objects.get(BRIDGE_OBJECT);
    if (!object || !object.hasMethod('invoke')) {
      this.fail(`the channel publishes no "${BRIDGE_OBJECT}" object with an invoke method`);
      return;
    }
    const version = object.property('protocol');
    if (version !== undefined && version !== PROTOCOL_VERSION) {
      this.fail(`the shell speaks bridge protocol ${String(version)}, the page ${PROTOCOL_VERSION}`);
      return;
    }
    try {
      object.connect('reply', (args) => this.reply(args));
      object.connect('event', (args) => {
        if (typeof args[0] === 'string' && typeof args[1] === 'string') this.receiveEvent(args[0], args[1]);
      });
    } catch (error) {
      this.fail(error instanceof Error ? error.message : String(error));
      return;
    }
    this.object = object;
    for (const send of this.queued.splice(0)) send();
  }

  private fail(reason: string): void {
    this.failure = reason;
    for (const send of this.queued.splice(0)) send();
  }

  protected call(name: string, args: Record<string, unknown>): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const send = () => {
        if (!this.object) {
          reject(this.failure ?? 'the native bridge is not available in this page');
          return;
        }
        const id = String(this.nextRequest++);
        this.pending.set(id, { resolve, reject });
        try {
          this.object.invoke('invoke', [id, name, JSON.stringify(args)]);
        } catch (error) {
          this.pending.delete(id);
          reject(error instanceof Error ? error.message : String(error));
        }
      };
      if (this.object || this.failure) send();
      else this.queued.push(send);
    });
  }

  private reply(args: unknown[]): void {
    const [id, ok, resultJson] = args;
    if (typeof id !== 'string') return;
    const pending = this.pending.get(id);
    // Answered once: a second reply for the same id finds nothing.
    if (!pending) return;
    this.pending.delete(id);
    let value: unknown;
    try {
      value = typeof resultJson === 'string' ? JSON.parse(resultJson) : null;
    } catch (error) {
      pending.reject(`the answer to request ${id} is not JSON: ${error instanceof Error ? error.message : String(error)}`);
      return;
    }
    if (ok === true) pending.resolve(value);
    else pending.reject(typeof value === 'string' ? value : JSON.stringify(value));
  }
}
