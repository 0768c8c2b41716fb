import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DIST, USER_AGENTS } from './harness';
import { pagesForTests } from './pages';

const open = pagesForTests();

function listFiles(dir: string, prefix = ''): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((item) =>
    item.isDirectory() ? listFiles(join(dir, item.name), `${prefix}${item.name}/`) : [`${prefix}${item.name}`],
  );
}

describe('the build', () => {
  it('is exactly the entry file, one script, one stylesheet and the two images', () => {
    const files = listFiles(DIST);
    const assets = files.filter((f) => f.startsWith('assets/'));
    expect(files.filter((f) => !f.startsWith('assets/')).sort()).toEqual(['icon.svg', 'index.html', 'logo.svg']);
    expect(assets).toHaveLength(2);
    expect(assets.filter((f) => /^assets\/index-[\w-]+\.css$/.test(f))).toHaveLength(1);
    expect(assets.filter((f) => /^assets\/index-[\w-]+\.js$/.test(f))).toHaveLength(1);
  });

  it('has an entry file that names the script, the stylesheet and the page icon', () => {
    const html = readFileSync(join(DIST, 'index.html'), 'utf8');
    const css = listFiles(DIST).find((f) => f.endsWith('.css'));
    const js = listFiles(DIST).find((f) => f.endsWith('.js'));
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="UTF-8"/i);
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0"');
    expect(html).toContain('<title>Korvel</title>');
    expect(html).toContain('<link rel="icon" type="image/svg+xml" href="/icon.svg"');
    expect(html).toContain(`<script type="module" crossorigin src="/${js}"></script>`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href="/${css}">`);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it('refers to the logo from no page', () => {
    const texts = listFiles(DIST)
      .filter((f) => !f.endsWith('.svg'))
      .map((f) => readFileSync(join(DIST, f), 'utf8'));
    expect(texts.some((t) => t.includes('logo.svg'))).toBe(false);
  });
});

describe('routing by window label', () => {
  it.each([
    ['main', 'overlay'],
    ['settings', 'settings'],
    ['live_preview', 'live_preview'],
    ['palette', 'overlay'],
    [undefined, 'overlay'],
  ])('label %j shows the %s view', async (label, view) => {
    const page = await open({ label, waitForOverlay: false });
    const root = page.page.locator('#root > main');
    await expect.poll(() => root.count()).toBe(1);
    const shown = await root.evaluate((main) =>
      main.querySelector('.switcher-overlay') ? 'overlay' : (main as HTMLElement).dataset.view,
    );
    expect(shown).toBe(view);
    expect(await root.getAttribute('class')).toBe('app-root');
    expect(page.errors).toEqual([]);
  });

  it.each([
    ['main', 'app-root windows-switcher-root'],
    ['live_preview', 'app-root windows-switcher-root'],
    ['settings', 'app-root windows-settings-root'],
  ])('in the Windows look the %s root has class %j', async (label, classes) => {
    const page = await open({ label, userAgent: USER_AGENTS.windows, waitForOverlay: false });
    await expect.poll(() => page.page.locator('#root > main').getAttribute('class')).toBe(classes);
  });

  it('the overlay root is focusable by a click but not by Tab', async () => {
    const page = await open();
    expect(await page.page.locator('#root > main').getAttribute('tabindex')).toBe('-1');
  });

  it('outside the shell the page loads with an empty overlay and no errors', async () => {
    const page = await open({ noTransport: true, waitForOverlay: false });
    await expect.poll(() => page.page.locator('.switcher-overlay').count()).toBe(1);
    expect(await page.page.locator('.switcher-overlay').evaluate((e) => e.childElementCount)).toBe(0);
    expect(page.errors).toEqual([]);
  });
});
