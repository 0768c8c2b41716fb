// A stand-in for the native side, for tests: it records every request,
// answers each from a table of handlers (null by default) and lets the test
// push events. It shares everything but the transport with the real bridge.

import { BridgeCore, ShellOp } from './core';

export interface RecordedCall {
  name: string;
  args: Record<string, unknown>;
}

/** Answers one request: return the result, or throw (or reject) with the error. */
export type StandInHandler = (args: Record<string, unknown>) => unknown;

export class StandInBridge extends BridgeCore {
  readonly calls: RecordedCall[] = [];
  private readonly handlers = new Map<string, StandInHandler>();
  private readonly subscribed = new Set<string>();

  constructor(windowLabel = 'main') {
    super(windowLabel);
    this.handlers.set(ShellOp.listen, (args) => {
      this.subscribed.add(String(args.event));
      return null;
    });
    this.handlers.set(ShellOp.unlisten, (args) => {
      this.subscribed.delete(String(args.event));
      return null;
    });
    this.handlers.set(ShellOp.emit, (args) => {
      this.deliver(String(args.event), args.payload);
      return null;
    });
  }

  answer(name: string, handler: StandInHandler): this {
    this.handlers.set(name, handler);
    return this;
  }

  /** The recorded requests to `name`, oldest first. */
  callsOf(name: string): Array<Record<string, unknown>> {
    return this.calls.filter((call) => call.name === name).map((call) => call.args);
  }

  /** Requests other than event subscriptions, as the page's own traffic. */
  commands(): RecordedCall[] {
    return this.calls.filter((call) => call.name !== ShellOp.listen && call.name !== ShellOp.unlisten);
  }

  isSubscribed(event: string): boolean {
    return this.subscribed.has(event);
  }

  /** Emits an event from the native side, as the shell does to every subscribed page. */
  deliver(event: string, payload: unknown): void {
    if (!this.subscribed.has(event)) return;
    this.receiveEvent(event, JSON.stringify(payload));
  }

  /** Emits raw payload text, for payloads that are not valid JSON. */
  deliverText(event: string, payloadJson: string): void {
    if (!this.subscribed.has(event)) return;
    this.receiveEvent(event, payloadJson);
  }

  protected call(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args });
    const handler = this.handlers.get(name);
    try {
      return Promise.resolve(handler ? handler(args) : null);
    } catch (error) {
      return Promise.reject(error);
    }
  }
}
