// Time from a "switcher://state" event to the painted frame, for a snapshot of
// 60 applications, 400 windows and 2,000 browser tabs, in Chromium against the
// built page. Target: one 120 Hz frame (8.3 ms).
//
// Reports min, median and p95 of the wall time and of the renderer main
// thread's CPU time for the first snapshot of a showing, for Next (the
// selection one tab on), for selection jumps of seven tabs and for search
// keystrokes, the CPU time of each rendering phase, the cost of decoding the
// bridge's message alone, and the machine's load before and after: on a
// shared machine the wall times stretch with the load, the CPU times much
// less.
//
// Run: cd app/web && npm run build && npm run bench   (RUNS=n steps, 40 by default;
// SERIES=first,next,jump,search,decode, all by default, for only some)

import { cpus, loadavg } from 'node:os';
import { deflateSync, crc32 } from 'node:zlib';
import { Stage } from '../../app/web/test/render/harness';
import { entry, row, snapshot } from '../../app/web/test/support/snapshots';
import type { SwitcherStateDto } from '../../app/web/src/state';

const TARGET_MS = 1000 / 120;
const RUNS = Number(process.env.RUNS ?? 40);
const SERIES = new Set((process.env.SERIES ?? 'first,next,jump,search,decode').split(','));

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, crc]);
}

/** A square RGBA PNG with a gradient in its own colour, as icons are. */
function pngIcon(seed: number, size: number): string {
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    for (let x = 0; x < size; x++) {
      const p = y * (size * 4 + 1) + 1 + x * 4;
      raw[p] = (seed * 53 + x * 2) & 255;
      raw[p + 1] = (seed * 97 + y * 2) & 255;
      raw[p + 2] = (seed * 31 + x + y) & 255;
      raw[p + 3] = 255;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 6;
  const png = Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString('base64')}`;
}

const APP_ICONS = Array.from({ length: 60 }, (_, i) => pngIcon(i, 64));
const FAVICONS = Array.from({ length: 40 }, (_, i) => pngIcon(100 + i, 16));

/**
 * Applications, the windows under them and the tabs of those windows, as
 * three rows. With icons it is the first snapshot of a showing: application
 * icons, every window's application badge and the tabs' favicons (window
 * thumbnails arrive later, one snapshot each).
 */
function desktop(withIcons: boolean, selected: [number, number, number]): SwitcherStateDto {
  const appIcons = APP_ICONS;
  const favicons = FAVICONS;
  const apps = appIcons.map((icon, i) =>
    entry(`com.example.app${i}`, { label: `Application ${i}`, isGroup: true, icon: withIcons ? icon : null }),
  );
  const windows = Array.from({ length: 400 }, (_, i) =>
    entry(String(10_000 + i), {
      label: `Window ${i} – a document with a longer title`,
      isGroup: i % 5 === 0,
      minimized: i % 17 === 0,
      appIcon: withIcons ? appIcons[i % 60] : null,
    }),
  );
  const tabs = Array.from({ length: 2000 }, (_, i) =>
    entry(`tab::${10_000 + (i % 400)}::${i}`, {
      label: `Tab ${i}: an article about something worth reading`,
      icon: withIcons ? favicons[i % 40] : null,
    }),
  );
  return snapshot([row(apps, selected[0]), row(windows, selected[1]), row(tabs, selected[2])], { depth: 2 });
}

/**
 * One snapshot of a series, made in the page from the series' template: the
 * tab row's selection moved to `selected`, or the rows narrowed to the
 * entries whose label holds `query`, as a search shows them.
 */
interface Step {
  selected?: number;
  query?: string;
}

/** Typing "tab 123" and deleting it again, one key at a time. */
function keystrokes(count: number): Step[] {
  const typed = 'tab 123';
  const lengths = [1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2];
  return Array.from({ length: count }, (_, i) => ({ query: typed.slice(0, lengths[i % lengths.length]) }));
}

interface Sample {
  rendered: number;
  laidOut: number;
  painted: number;
  /** Main-thread CPU time from the event to the painted frame: what a loaded machine cannot stretch. */
  cpu?: number;
  phases?: Record<Phase, number>;
}

interface TraceEvent {
  ph: string;
  name: string;
  cat?: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  tdur?: number;
  args?: { name?: string };
}

/** The rendering phases whose main-thread CPU time a step is broken down into; the rest is script and tasks. */
const PHASES = ['UpdateLayoutTree', 'Layout', 'PrePaint', 'Paint', 'Layerize', 'Commit'] as const;
type Phase = (typeof PHASES)[number];

interface StepCpu {
  total: number;
  phases: Record<Phase, number>;
}

/**
 * The renderer main thread's CPU time inside each [start, end] window of the
 * marks `<label>-start` / `<label>-end`, and the part of it each rendering
 * phase took.
 */
function cpuPerStep(events: TraceEvent[], labels: string[]): StepCpu[] {
  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  if (!main) return [];
  const onMain = events.filter((e) => e.ph === 'X' && e.pid === main.pid && e.tid === main.tid).sort((a, b) => a.ts - b.ts);
  const tasks = onMain.filter((e) => e.name === 'ThreadControllerImpl::RunTask');
  // Phases nest in themselves (a paint of a layer inside the paint): count the outermost.
  const phases: TraceEvent[] = [];
  const openUntil = new Map<string, number>();
  for (const e of onMain) {
    if (!(PHASES as readonly string[]).includes(e.name) || e.ts < (openUntil.get(e.name) ?? -1)) continue;
    openUntil.set(e.name, e.ts + (e.dur ?? 0));
    phases.push(e);
  }
  const mark = (name: string) => events.find((e) => e.name === name && e.cat?.includes('user_timing'))?.ts;
  return labels.map((label) => {
    const start = mark(`${label}-start`);
    const end = mark(`${label}-end`);
    const split = Object.fromEntries(PHASES.map((p) => [p, 0])) as Record<Phase, number>;
    if (start === undefined || end === undefined) return { total: NaN, phases: split };
    let cpu = 0;
    for (const task of tasks) {
      const from = Math.max(start, task.ts);
      const to = Math.min(end, task.ts + (task.dur ?? 0));
      if (to > from && task.dur) cpu += ((task.tdur ?? task.dur) * (to - from)) / task.dur;
    }
    for (const phase of phases) {
      if (phase.ts >= start && phase.ts < end) split[phase.name as Phase] += (phase.tdur ?? phase.dur ?? 0) / 1000;
    }
    return { total: cpu / 1000, phases: split };
  });
}

const loadNow = () => `${loadavg()[0].toFixed(1)}`;

async function main(): Promise<void> {
  const loadBefore = loadNow();
  const stage = await Stage.launch(['--disable-gpu-vsync', '--disable-frame-rate-limit']);
  try {
    const overlay = await stage.open({ viewport: { width: 1440, height: 900 } });
    const closed = JSON.stringify(snapshot([], { visible: false }));
    const first = JSON.stringify(desktop(true, [0, 0, 0]));
    const later = JSON.stringify(desktop(false, [0, 0, 0]));
    const jumps: Step[] = Array.from({ length: RUNS }, (_, i) => ({ selected: 1 + ((i * 7) % 1999) }));
    const nexts: Step[] = Array.from({ length: RUNS }, (_, i) => ({ selected: 1 + i }));
    const firsts: Step[] = Array.from({ length: Math.max(5, RUNS / 4) }, () => ({}));
    console.log(`snapshot sizes: first of a showing ${(first.length / 1e6).toFixed(2)} MB, later ones ${(later.length / 1e6).toFixed(2)} MB`);

    // Runs in the page. The event message is prepared first and handed to
    // the page inside the measuring task, so the times are the page's own:
    // the bridge and the snapshot intake, the render, style and layout, and
    // the next frame. The stand-in shell sends the snapshot's rows as the
    // shell does, those the page has as shared. With `decodeOnly`, the task
    // only decodes the bridge's message as its transport must (JSON.parse of
    // the message text and of the snapshot text in it), the least any page
    // pays for a snapshot; the page is sent nothing then, so that series
    // comes last.
    let measured = 0;
    const measure = async (template: string, steps: Step[], before: string | null, decodeOnly = false): Promise<Sample[]> => {
      const labels = steps.map(() => `korvel-step-${measured++}`);
      await stage.browser.startTracing(overlay.page, { categories: ['toplevel', 'blink.user_timing', 'devtools.timeline'] });
      const samples: Sample[] = await overlay.page.evaluate(
        async ({ template, steps, before, labels, decodeOnly }) => {
          const shell = window.__fakeShell;
          const nextFrame = () =>
            new Promise<number>((resolve) =>
              requestAnimationFrame(() => {
                const channel = new MessageChannel();
                channel.port1.onmessage = () => resolve(performance.now());
                channel.port2.postMessage(null);
              }),
            );
          const decoder = (payload: string) => {
            const message = shell.eventMessage('switcher://state', payload);
            return () => void JSON.parse((JSON.parse(message) as { args: string[] }).args[1]);
          };
          type Row = { entries: Array<{ label: string }>; selectedIndex: number };
          const samples: Array<{ rendered: number; laidOut: number; painted: number }> = [];
          const state = JSON.parse(template) as { rows: Row[]; searchQuery: string | null };
          const rows = state.rows;
          for (const [n, step] of steps.entries()) {
            if (step.selected !== undefined) rows[2].selectedIndex = step.selected;
            const query = step.query;
            state.searchQuery = query ?? null;
            state.rows =
              query === undefined
                ? rows
                : rows.map((row) => ({
                    entries: row.entries.filter((entry) => entry.label.toLowerCase().includes(query)),
                    selectedIndex: 0,
                  }));
            const text = JSON.stringify(state);
            if (before !== null) {
              shell.prepareEvent('switcher://state', before)();
              await nextFrame();
            }
            const deliver = decodeOnly ? decoder(text) : shell.prepareEvent('switcher://state', text);
            await nextFrame();
            performance.mark(`${labels[n]}-start`);
            const start = performance.now();
            deliver();
            await null; // the view renders in a microtask queued by the event handler
            const rendered = performance.now();
            void document.body.offsetHeight;
            const laidOut = performance.now();
            const painted = await nextFrame();
            performance.mark(`${labels[n]}-end`);
            samples.push({ rendered: rendered - start, laidOut: laidOut - start, painted: painted - start });
          }
          return samples;
        },
        { template, steps, before, labels, decodeOnly },
      );
      const trace = JSON.parse((await stage.browser.stopTracing()).toString()) as { traceEvents: TraceEvent[] };
      const cpu = cpuPerStep(trace.traceEvents, labels);
      return samples.map((sample, i) => ({ ...sample, cpu: cpu[i]?.total, phases: cpu[i]?.phases }));
    };

    // Warm up the page's code paths and the image cache once.
    await measure(first, [{}], closed);
    await measure(later, [...jumps.slice(0, 5), ...keystrokes(12), { selected: 0 }], null);

    const sorted = (values: number[]) => [...values].sort((a, b) => a - b);
    const at = (values: number[], q: number) => values[Math.min(values.length - 1, Math.floor(q * values.length))];
    const median = (values: number[]) => at(sorted(values), 0.5);
    const report = (name: string, samples: Sample[], wholeStep = true) => {
      const stat = (values: number[]) => {
        const s = sorted(values);
        return `min ${at(s, 0).toFixed(2)} ms, median ${at(s, 0.5).toFixed(2)} ms, p95 ${at(s, 0.95).toFixed(2)} ms`;
      };
      console.log(`\n${name} (${samples.length} runs)`);
      if (wholeStep) {
        console.log(`  event to DOM updated:        ${stat(samples.map((s) => s.rendered))}`);
        console.log(`  event to style and layout:   ${stat(samples.map((s) => s.laidOut))}`);
        console.log(`  event to painted frame:      ${stat(samples.map((s) => s.painted))}`);
      } else {
        console.log(`  wall time:                   ${stat(samples.map((s) => s.rendered))}`);
      }
      console.log(`  main-thread CPU, same span:  ${stat(samples.map((s) => s.cpu ?? NaN))}`);
      if (wholeStep) {
        const parts = PHASES.map((p) => `${p} ${median(samples.map((s) => s.phases?.[p] ?? 0)).toFixed(2)}`);
        console.log(`  of it, median ms by phase:   ${parts.join(', ')}`);
      }
    };

    if (SERIES.has('first')) {
      report('first snapshot of a showing (2,460 tiles, icons included)', await measure(first, firsts, closed));
      const sent = await overlay.page.evaluate(() => window.__fakeShell.lastEventText?.length ?? 0);
      console.log(`  sent to the page as ${(sent / 1e6).toFixed(2)} MB, each icon once`);
    }
    const nextSamples = SERIES.has('next') ? await measure(later, nexts, null) : [];
    if (SERIES.has('next')) report('Next: the selection one tab on (icons remembered)', nextSamples);
    if (SERIES.has('jump')) report('selection jumps of seven tabs (icons remembered)', await measure(later, jumps, null));
    if (SERIES.has('search')) {
      report(
        'search keystrokes: typing "tab 123" and deleting it, rows narrowed to the matches',
        await measure(later, keystrokes(RUNS), null),
      );
    }
    if (SERIES.has('decode')) {
      report(
        "decoding the bridge's message of a later snapshot alone (JSON.parse of the message and of the snapshot text)",
        await measure(later, jumps.slice(0, Math.max(5, RUNS / 2)), null, true),
        false,
      );
    }

    if (nextSamples.length > 0) {
      const paintedMedian = median(nextSamples.map((s) => s.painted));
      const cpuMin = sorted(nextSamples.map((s) => s.cpu ?? NaN))[0];
      console.log(
        `\ntarget ${TARGET_MS.toFixed(1)} ms per Next: ${paintedMedian <= TARGET_MS ? 'met' : 'missed'} ` +
          `(median ${paintedMedian.toFixed(2)} ms to the painted frame, least main-thread CPU ${cpuMin.toFixed(2)} ms)`,
      );
    }
    console.log(`machine load (1-minute average) before ${loadBefore}, after ${loadNow()}, on ${cpus().length} cores`);
    if (overlay.errors.length > 0) throw new Error(`page errors: ${overlay.errors.join('; ')}`);
  } finally {
    await stage.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
