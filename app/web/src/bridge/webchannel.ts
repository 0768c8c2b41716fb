// A small client of the Qt WebChannel transport, enough for one published
// object: methods invoked by index, signals connected by index, constant
// properties read from the init answer. The page carries its own client so
// the build stays one script and the shell only has to publish its object.

export interface WebChannelTransport {
  send(message: string): void;
  onmessage: ((message: { data: unknown }) => void) | null;
}

export enum MessageType {
  Signal = 1,
  PropertyUpdate = 2,
  Init = 3,
  Idle = 4,
  Debug = 5,
  InvokeMethod = 6,
  ConnectToSignal = 7,
  DisconnectFromSignal = 8,
  SetProperty = 9,
  Response = 10,
}

type SignalHandler = (args: unknown[]) => void;

/** One object published on the channel, as the init answer describes it. */
export class ChannelObject {
  private readonly methods = new Map<string, number>();
  private readonly signals = new Map<string, number>();
  private readonly properties = new Map<string, unknown>();
  private readonly handlers = new Map<number, SignalHandler[]>();

  constructor(
    readonly name: string,
    description: unknown,
    private readonly channel: WebChannel,
  ) {
    const data = (description ?? {}) as Record<string, unknown>;
    // The first entry of a name wins; full signatures ("invoke(QString,...)")
    // are listed beside the plain names for overloads and are not needed here.
    for (const [key, index] of pairs(data.methods)) {
      if (!this.methods.has(key)) this.methods.set(key, index);
    }
    for (const [key, index] of pairs(data.signals)) {
      if (!this.signals.has(key)) this.signals.set(key, index);
    }
    if (Array.isArray(data.properties)) {
      for (const entry of data.properties) {
        if (Array.isArray(entry) && typeof entry[1] === 'string') this.properties.set(entry[1], entry[3]);
      }
    }
  }

  hasMethod(method: string): boolean {
    return this.methods.has(method);
  }

  property(name: string): unknown {
    return this.properties.get(name);
  }

  /** Calls a slot; the channel's own answer (the slot's return value) is not used. */
  invoke(method: string, args: unknown[]): void {
    const index = this.methods.get(method);
    if (index === undefined) throw new Error(`${this.name} has no method ${method}`);
    this.channel.exec({ type: MessageType.InvokeMethod, object: this.name, method: index, args });
  }

  connect(signal: string, handler: SignalHandler): void {
    const index = this.signals.get(signal);
    if (index === undefined) throw new Error(`${this.name} has no signal ${signal}`);
    const list = this.handlers.get(index);
    if (list) {
      list.push(handler);
      return;
    }
    this.handlers.set(index, [handler]);
    this.channel.send({ type: MessageType.ConnectToSignal, object: this.name, signal: index });
  }

  signalEmitted(index: unknown, args: unknown): void {
    const list = typeof index === 'number' ? this.handlers.get(index) : undefined;
    if (!list) return;
    const values = Array.isArray(args) ? args : [];
    for (const handler of list.slice()) handler(values);
  }
}

/**
 * Opens the channel on a transport: sends the init request and calls `ready`
 * with the published objects once the shell has answered it.
 */
export class WebChannel {
  readonly objects = new Map<string, ChannelObject>();
  private nextId = 0;
  private readonly pending = new Map<number, (data: unknown) => void>();

  constructor(
    private readonly transport: WebChannelTransport,
    ready: (channel: WebChannel) => void,
  ) {
    transport.onmessage = (message) => this.receive(message.data);
    this.exec({ type: MessageType.Init }, (data) => {
      if (data && typeof data === 'object') {
        for (const [name, description] of Object.entries(data as Record<string, unknown>)) {
          this.objects.set(name, new ChannelObject(name, description, this));
        }
      }
      ready(this);
      this.send({ type: MessageType.Idle });
    });
  }

  send(message: Record<string, unknown>): void {
    this.transport.send(JSON.stringify(message));
  }

  /** Sends a request that the shell answers with a response of the same id. */
  exec(message: Record<string, unknown>, answered?: (data: unknown) => void): void {
    const id = this.nextId++;
    if (answered) this.pending.set(id, answered);
    this.send({ ...message, id });
  }

  private receive(raw: unknown): void {
    let message: Record<string, unknown>;
    try {
      message = (typeof raw === 'string' ? JSON.parse(raw) : raw) as Record<string, unknown>;
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    switch (message.type) {
      case MessageType.Signal:
        this.objects.get(String(message.object))?.signalEmitted(message.signal, message.args);
        break;
      case MessageType.Response: {
        const id = message.id;
        if (typeof id !== 'number') return;
        const answered = this.pending.get(id);
        this.pending.delete(id);
        answered?.(message.data);
        break;
      }
      case MessageType.PropertyUpdate:
        // Nothing here watches properties; acknowledging keeps the shell's
        // publisher from holding later updates back.
        this.send({ type: MessageType.Idle });
        break;
      default:
        break;
    }
  }
}

function* pairs(list: unknown): Generator<[string, number]> {
  if (!Array.isArray(list)) return;
  for (const entry of list) {
    if (Array.isArray(entry) && typeof entry[0] === 'string' && typeof entry[1] === 'number') {
      yield [entry[0], entry[1]];
    }
  }
}
