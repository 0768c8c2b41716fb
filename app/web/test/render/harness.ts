// Loads the built page in Debian's Chromium with the stand-in shell behind the
// bridge: assets are served from dist/ at a fixed origin, as the executable
// serves its embedded copy.

import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { installFakeShell, type FakeShellCall, type FakeShellOptions } from '../support/fake-shell';
import type { SwitcherStateDto } from '../../src/state';

const here = dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = join(here, '..', '..');
export const DIST = join(WEB_DIR, 'dist');
export const ARTEFACTS = join(WEB_DIR, '..', '..', 'build', 'test-artefacts', 'web');
export const ORIGIN = 'http://korvel.test';

export const USER_AGENTS = {
  mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)',
  windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0',
  linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36',
} as const;

const CHROMIUM = process.env.KORVEL_CHROMIUM ?? '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

export function requireBuild(): void {
  if (!existsSync(join(DIST, 'index.html'))) {
    throw new Error(`no built page in ${DIST}: run "npm run build" in app/web first`);
  }
}

export interface PageOptions extends FakeShellOptions {
  userAgent?: string;
  colorScheme?: 'light' | 'dark';
  viewport?: { width: number; height: number };
  /** Installs Playwright's clock before the page loads; `Overlay.pauseClock` stops it. */
  clock?: boolean;
  /** Waits for the overlay to subscribe to snapshots before returning. */
  waitForOverlay?: boolean;
}

export async function serveDist(context: BrowserContext): Promise<void> {
  await context.route(`${ORIGIN}/**`, async (route) => {
    const path = normalize(decodeURIComponent(new URL(route.request().url()).pathname));
    const file = join(DIST, path === '/' ? 'index.html' : path);
    if (!file.startsWith(DIST) || !existsSync(file)) {
      await route.fulfill({ status: 404, body: 'not found' });
      return;
    }
    await route.fulfill({ status: 200, contentType: MIME[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
  });
}

/** The stand-in shell, installed from the options in the page's query. */
const SHELL_FROM_QUERY = `(${installFakeShell.toString()})(JSON.parse(new URLSearchParams(location.search).get('shell') ?? '{}'));`;

/**
 * Chromium with the built page. Pages are kept per user agent and loaded
 * afresh for each test, which is much cheaper than a new context; a test
 * that needs the clock gets a context of its own, since a clock stays.
 */
export class Stage {
  private readonly pages = new Map<string, Page>();

  private constructor(readonly browser: Browser) {}

  static async launch(extraFlags: string[] = []): Promise<Stage> {
    requireBuild();
    // Playwright gives every launch a new, empty profile directory.
    const browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: [...CHROMIUM_FLAGS, ...extraFlags],
      chromiumSandbox: false,
    });
    return new Stage(browser);
  }

  async close(): Promise<void> {
    await this.browser.close();
  }

  private async newContext(userAgent: string, clock: boolean): Promise<BrowserContext> {
    const context = await this.browser.newContext({ userAgent });
    await serveDist(context);
    await context.addInitScript({ content: SHELL_FROM_QUERY });
    if (clock) await context.clock.install({ time: new Date('2026-01-05T09:00:00Z') });
    return context;
  }

  async open(options: PageOptions = {}): Promise<Overlay> {
    const userAgent = options.userAgent ?? USER_AGENTS.mac;
    let page: Page;
    let owned: BrowserContext | null = null;
    if (options.clock) {
      owned = await this.newContext(userAgent, true);
      page = await owned.newPage();
    } else {
      const kept = this.pages.get(userAgent);
      page = kept ?? (await (await this.newContext(userAgent, false)).newPage());
      this.pages.set(userAgent, page);
    }
    await page.setViewportSize(options.viewport ?? { width: 1280, height: 800 });
    await page.emulateMedia({ colorScheme: options.colorScheme ?? 'light' });
    const shellOptions: FakeShellOptions = {
      label: 'label' in options ? options.label : 'main',
      answers: options.answers,
      noTransport: options.noTransport,
      protocol: options.protocol,
    };
    const overlay = new Overlay(page, owned);
    await page.goto(`${ORIGIN}/index.html?shell=${encodeURIComponent(JSON.stringify(shellOptions))}`);
    if (options.waitForOverlay ?? shellOptions.label === 'main') {
      await page.waitForFunction(() => window.__fakeShell.subscribed.includes('switcher://state'));
    }
    return overlay;
  }
}

/** One loaded page and the stand-in shell behind it. */
export class Overlay {
  readonly errors: string[] = [];
  private readonly onError = (error: Error) => this.errors.push(error.message);

  constructor(
    readonly page: Page,
    private readonly owned: BrowserContext | null,
  ) {
    page.on('pageerror', this.onError);
  }

  async close(): Promise<void> {
    this.page.off('pageerror', this.onError);
    await this.owned?.close();
  }

  /** Stops the page's clock; from then on only `tick` moves it. */
  async pauseClock(): Promise<void> {
    await this.page.clock.pauseAt(new Date('2026-01-05T10:00:00Z'));
  }

  async tick(ms: number): Promise<void> {
    await this.page.clock.runFor(ms);
  }

  /** Pushes a snapshot as the native side does and returns once the page has drawn it. */
  async push(state: SwitcherStateDto): Promise<void> {
    await this.pushText(JSON.stringify(state));
  }

  async pushText(text: string): Promise<void> {
    await this.page.evaluate(async (t) => {
      const shell = window.__fakeShell;
      shell.emitText('switcher://state', t);
      await shell.flush();
    }, text);
  }

  async calls(): Promise<FakeShellCall[]> {
    return this.page.evaluate(() => window.__fakeShell.calls);
  }

  /** The page's own traffic: every request but event subscriptions. */
  async commands(): Promise<FakeShellCall[]> {
    return (await this.calls()).filter((c) => !c.name.startsWith('plugin:event|listen') && !c.name.startsWith('plugin:event|unlisten'));
  }

  async clearCalls(): Promise<void> {
    await this.page.evaluate(() => {
      window.__fakeShell.calls.length = 0;
    });
  }

  /** Waits until the shell has received `count` requests named `name`, and returns their arguments. */
  async waitForCalls(name: string, count = 1): Promise<Array<Record<string, unknown>>> {
    await this.page.waitForFunction(
      ([n, c]) =>
        window.__fakeShell.calls.filter((call) => call.name === n)
          .length >= (c as number),
      [name, count] as const,
    );
    return (await this.calls()).filter((c) => c.name === name).map((c) => c.args);
  }

  async answer(name: string, ok: boolean, value: unknown): Promise<void> {
    await this.page.evaluate(
      ([n, o, v]) =>
        window.__fakeShell.answer(
          n as string,
          o as boolean,
          v,
        ),
      [name, ok, value] as const,
    );
  }

  /** Gives the page a desktop behind its transparent window, for screenshots. */
  async showWallpaper(): Promise<void> {
    await this.page.addStyleTag({
      content: `html { background: radial-gradient(circle at 18% 22%, #f0a35e 0, transparent 38%),
        radial-gradient(circle at 82% 30%, #5b8def 0, transparent 42%),
        radial-gradient(circle at 50% 95%, #b463d6 0, transparent 45%),
        linear-gradient(160deg, #27324f, #151a2b) !important; }`,
    });
  }

  async screenshot(name: string): Promise<void> {
    mkdirSync(ARTEFACTS, { recursive: true });
    await this.page.screenshot({ path: join(ARTEFACTS, `${name}.png`), animations: 'disabled' });
  }
}
