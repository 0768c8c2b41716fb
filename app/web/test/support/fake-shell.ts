// A stand-in for the native shell's side of the bridge, speaking the Qt
// WebChannel transport as QtWebEngine delivers it to the page (BRIDGE.md).
// `installFakeShell` is self-contained: render tests hand it to Chromium as an
// init script, unit tests call it on jsdom's window.

export interface FakeShellOptions {
  /** The window label the shell announces; undefined leaves it out. */
  label?: string;
  /** Answers by request name: {ok, value}. Unlisted names answer {ok: true, value: null}. */
  answers?: Record<string, { ok: boolean; value: unknown }>;
  /** Leave the transport out, as in a plain browser. */
  noTransport?: boolean;
  /** The protocol number the shell announces; undefined leaves the property out. */
  protocol?: number;
}

export interface FakeShellCall {
  name: string;
  args: Record<string, unknown>;
}

export interface FakeShell {
  calls: FakeShellCall[];
  /** Raw messages the page sent, parsed. */
  sent: Array<Record<string, unknown>>;
  subscribed: string[];
  /** The payload text of the last event sent or prepared, as the page gets it. */
  lastEventText: string | null;
  answer(name: string, ok: boolean, value: unknown): void;
  /** Holds back the answers to `name` until `release`. */
  hold(name: string): void;
  release(name: string): void;
  emit(event: string, payload: unknown): void;
  emitText(event: string, payloadJson: string): void;
  /**
   * Prepares an event message for this page and returns a function that hands
   * it over at once, inside the caller's task: for timing the page's own work.
   * A snapshot's rows are shared against the one prepared or emitted before,
   * so messages are to be handed over in the order they were prepared.
   */
  prepareEvent(event: string, payloadJson: string): () => void;
  /** The message that would carry the event to this page, sharing rows as `prepareEvent` does; sends nothing. */
  eventMessage(event: string, payloadJson: string): string;
  /** Sends a reply for any request id, as a misbehaving shell might. */
  replyRaw(id: string, ok: boolean, resultJson: string): void;
  /** Resolves once every message sent so far has been handled by the page. */
  flush(): Promise<void>;
}

declare global {
  interface Window {
    __fakeShell: FakeShell;
  }
}

export function installFakeShell(options: FakeShellOptions, scope?: Record<string, unknown>): FakeShell {
  const target = (scope ?? (globalThis as unknown as Record<string, unknown>)) as Record<string, unknown>;
  const METHOD_INVOKE = 5;
  const SIGNAL_REPLY = 3;
  const SIGNAL_EVENT = 4;
  const answers: Record<string, { ok: boolean; value: unknown }> = { ...(options.answers ?? {}) };
  const held = new Map<string, Array<() => void>>();
  const connected = new Set<number>();
  const subscribed = new Set<string>();
  const channel = new MessageChannel();
  const queue: Array<() => void> = [];

  // As the shell does: a snapshot row whose entries array is the text last
  // sent for that row goes as null.
  const ENTRIES = '"entries":[';
  const ENTRIES_END = '],"selectedIndex":';
  let rowsSent: string[] = [];
  const shareRows = (text: string): string => {
    const spans: Array<[number, number]> = [];
    let from = 0;
    for (;;) {
      const key = text.indexOf(ENTRIES, from);
      if (key < 0) break;
      const open = key + ENTRIES.length - 1;
      const close = text.indexOf(ENTRIES_END, open);
      const next = text.indexOf(ENTRIES, open);
      if (close < 0 || (next >= 0 && next < close)) {
        spans.length = 0;
        break;
      }
      spans.push([open, close + 1]);
      from = close + 1;
    }
    const arrays = spans.map(([open, end]) => text.slice(open, end));
    const parts: string[] = [];
    let copied = 0;
    spans.forEach(([open, end], i) => {
      if (arrays[i] !== rowsSent[i]) return;
      parts.push(text.slice(copied, open), 'null');
      copied = end;
    });
    rowsSent = arrays;
    parts.push(text.slice(copied));
    return parts.join('');
  };
  // And an icon that stands more than once in the snapshot goes once, in a
  // table at its end, with each place holding its index.
  const ICON_KEYS = ['"icon":"', '"appIcon":"'];
  const SHARED_ICON_MIN = 64;
  const closingQuote = (text: string, from: number): number => {
    for (let at = text.indexOf('"', from); at >= 0; at = text.indexOf('"', at + 1)) {
      let slashes = 0;
      while (text[at - 1 - slashes] === '\\') slashes++;
      if (slashes % 2 === 0) return at;
    }
    return -1;
  };
  const shareIcons = (text: string): string => {
    if (!text.endsWith('}')) return text;
    const spans: Array<[number, number]> = [];
    for (const key of ICON_KEYS) {
      for (let at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + 1)) {
        const open = at + key.length - 1;
        const close = closingQuote(text, open + 1);
        if (close < 0) return text;
        spans.push([open, close + 1]);
      }
    }
    spans.sort((a, b) => a[0] - b[0]);
    const counts = new Map<string, number>();
    for (const [open, end] of spans) {
      const value = text.slice(open, end);
      if (value.length - 2 >= SHARED_ICON_MIN) counts.set(value, (counts.get(value) ?? 0) + 1);
    }
    const indexes = new Map<string, number>();
    const parts: string[] = [];
    let copied = 0;
    for (const [open, end] of spans) {
      const value = text.slice(open, end);
      if ((counts.get(value) ?? 0) < 2) continue;
      let index = indexes.get(value);
      if (index === undefined) {
        index = indexes.size;
        indexes.set(value, index);
      }
      parts.push(text.slice(copied, open), String(index));
      copied = end;
    }
    if (indexes.size === 0) return text;
    parts.push(text.slice(copied, -1), ',"sharedIcons":[', [...indexes.keys()].join(','), ']}');
    return parts.join('');
  };
  const eventText = (event: string, payloadJson: string) => {
    shell.lastEventText = event === 'switcher://state' ? shareIcons(shareRows(payloadJson)) : payloadJson;
    return shell.lastEventText;
  };

  const transport: { send(message: string): void; onmessage: ((m: { data: unknown }) => void) | null } = {
    onmessage: null,
    send(message: string) {
      const parsed = JSON.parse(message) as Record<string, unknown>;
      shell.sent.push(parsed);
      receive(parsed);
    },
  };

  // Each message reaches the page in a task of its own, as over the shell's IPC.
  channel.port1.onmessage = () => queue.shift()?.();
  const post = (message: Record<string, unknown>) => {
    const data = JSON.stringify(message);
    queue.push(() => transport.onmessage?.({ data }));
    channel.port2.postMessage(null);
  };

  const signal = (index: number, args: unknown[]) => {
    if (connected.has(index)) post({ type: 1, object: 'korvel', signal: index, args });
  };

  const reply = (id: string, name: string, args: Record<string, unknown>) => {
    if (name === 'plugin:event|listen') subscribed.add(String(args.event));
    if (name === 'plugin:event|unlisten') subscribed.delete(String(args.event));
    const result = answers[name] ?? { ok: true, value: null };
    signal(SIGNAL_REPLY, [id, result.ok, JSON.stringify(result.value)]);
    if (name === 'plugin:event|emit' && result.ok) shell.emit(String(args.event), args.payload);
  };

  const receive = (message: Record<string, unknown>) => {
    switch (message.type) {
      case 3: {
        const properties: unknown[] = [[0, 'objectName', [1, 2], 'korvel']];
        if (options.protocol !== undefined) properties.push([1, 'protocol', [1, -1], options.protocol]);
        post({
          type: 10,
          id: message.id,
          data: {
            korvel: {
              methods: [
                ['deleteLater', 2],
                ['invoke', METHOD_INVOKE],
                ['invoke(QString,QString,QString)', METHOD_INVOKE],
              ],
              signals: [
                ['destroyed', 0],
                ['reply', SIGNAL_REPLY],
                ['event', SIGNAL_EVENT],
              ],
              properties,
              enums: {},
            },
          },
        });
        break;
      }
      case 7:
        connected.add(Number(message.signal));
        break;
      case 6: {
        // QtWebChannel answers every method call with a response first.
        post({ type: 10, id: message.id, data: null });
        if (message.object !== 'korvel' || message.method !== METHOD_INVOKE) break;
        const [id, name, payloadJson] = message.args as [string, string, string];
        const args = JSON.parse(payloadJson) as Record<string, unknown>;
        shell.calls.push({ name, args });
        const list = held.get(name);
        if (list) list.push(() => reply(id, name, args));
        else reply(id, name, args);
        break;
      }
      default:
        break;
    }
  };

  const shell: FakeShell = {
    calls: [],
    sent: [],
    lastEventText: null,
    get subscribed() {
      return [...subscribed];
    },
    answer(name, ok, value) {
      answers[name] = { ok, value };
    },
    hold(name) {
      if (!held.has(name)) held.set(name, []);
    },
    release(name) {
      const list = held.get(name) ?? [];
      held.delete(name);
      for (const send of list) send();
    },
    emit(event, payload) {
      shell.emitText(event, JSON.stringify(payload));
    },
    emitText(event, payloadJson) {
      if (subscribed.has(event) && connected.has(SIGNAL_EVENT)) signal(SIGNAL_EVENT, [event, eventText(event, payloadJson)]);
    },
    prepareEvent(event, payloadJson) {
      const deliverable = subscribed.has(event) && connected.has(SIGNAL_EVENT);
      const data = deliverable ? shell.eventMessage(event, payloadJson) : '';
      return () => {
        if (deliverable && subscribed.has(event)) transport.onmessage?.({ data });
      };
    },
    eventMessage(event, payloadJson) {
      return JSON.stringify({ type: 1, object: 'korvel', signal: SIGNAL_EVENT, args: [event, eventText(event, payloadJson)] });
    },
    replyRaw(id, ok, resultJson) {
      signal(SIGNAL_REPLY, [id, ok, resultJson]);
    },
    flush() {
      return new Promise<void>((resolve) => {
        queue.push(resolve);
        channel.port2.postMessage(null);
      });
    },
  };

  if (options.label !== undefined) target.__korvelShell = Object.freeze({ label: options.label });
  if (!options.noTransport) target.qt = { webChannelTransport: transport };
  target.__fakeShell = shell;
  return shell;
}
