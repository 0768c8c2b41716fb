// Speaks the bridge protocol over the raw web channel transport and records
// what came back in window.__selftest for the shell's tests to read.
const label = globalThis.__korvelShell ? globalThis.__korvelShell.label : null;
const result = { label, events: [], done: false };
globalThis.__selftest = result;

const transport = globalThis.qt && globalThis.qt.webChannelTransport;
const waiting = new Map();
const requests = new Map();
let nextMessage = 0;
let nextRequest = 0;
const index = {};

function send(message) {
  transport.send(JSON.stringify(message));
}
function exec(message, answered) {
  const id = nextMessage++;
  if (answered) waiting.set(id, answered);
  send({ ...message, id });
}
function call(name, payload) {
  return new Promise((resolve) => {
    const id = String(++nextRequest);
    requests.set(id, (ok, value) => resolve({ ok, value }));
    exec({ type: 6, object: 'korvel', method: index.invoke, args: [id, name, JSON.stringify(payload)] });
  });
}

async function run() {
  result.echo = await call('echo', { from: label });
  result.unknown = await call('no_such_command', {});
  result.listen = await call('plugin:event|listen', { event: 'test://ping' });
  result.emit = await call('plugin:event|emit', { event: 'test://ping', payload: { from: label } });
  result.refused = await call('plugin:opener|open_path', { path: '/etc' });
  result.missing = await new Promise((resolve) => {
    const script = document.createElement('script');
    script.src = '/assets/missing.js';
    script.onload = () => resolve('loaded');
    script.onerror = () => resolve('failed');
    document.head.appendChild(script);
  });
  result.userAgent = navigator.userAgent;
  result.done = true;
}

if (!transport) {
  result.error = 'no transport';
} else {
  transport.onmessage = (message) => {
    const data = JSON.parse(message.data);
    if (data.type === 10 && waiting.has(data.id)) {
      const answered = waiting.get(data.id);
      waiting.delete(data.id);
      answered(data.data);
    } else if (data.type === 1 && data.signal === index.reply) {
      const [id, ok, json] = data.args;
      const settle = requests.get(id);
      requests.delete(id);
      if (settle) settle(ok, JSON.parse(json));
    } else if (data.type === 1 && data.signal === index.event) {
      result.events.push([data.args[0], JSON.parse(data.args[1])]);
    }
  };
  exec({ type: 3 }, (objects) => {
    const korvel = objects.korvel;
    index.invoke = korvel.methods.find((m) => m[0] === 'invoke')[1];
    index.reply = korvel.signals.find((s) => s[0] === 'reply')[1];
    index.event = korvel.signals.find((s) => s[0] === 'event')[1];
    const protocol = korvel.properties.find((p) => p[1] === 'protocol');
    result.protocol = protocol ? protocol[3] : null;
    send({ type: 7, object: 'korvel', signal: index.reply });
    send({ type: 7, object: 'korvel', signal: index.event });
    send({ type: 4 });
    run().catch((error) => {
      result.error = String(error);
    });
  });
}
