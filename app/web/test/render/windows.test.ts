import { describe, expect, it } from 'vitest';
import { demoSnapshot } from '../support/demo';
import { CLOSED, entry, row, snapshot } from '../support/snapshots';
import { USER_AGENTS, type Overlay } from './harness';
import { pagesForTests } from './pages';

const overlay = pagesForTests({ userAgent: USER_AGENTS.windows });

const acks = async (o: Overlay) => (await o.calls()).filter((c) => c.name === 'vm_test_render_ack').map((c) => c.args);

describe('on Windows', () => {
  it('acknowledges a drawn selection two frames later, and only the latest of quick changes', async () => {
    const o = await overlay({ clock: true });
    await o.pauseClock();
    await o.push(demoSnapshot());
    expect(await acks(o)).toEqual([]);
    await o.tick(100);
    expect(await acks(o)).toEqual([{ selection: '0,0,1' }]);

    // Two snapshots before any frame: the first one's frames are cancelled.
    await o.push(demoSnapshot({ rows: demoSnapshot().rows.map((r) => ({ ...r, selectedIndex: 2 })) }));
    await o.push(demoSnapshot({ rows: demoSnapshot().rows.map((r) => ({ ...r, selectedIndex: 3 })) }));
    await o.tick(100);
    expect(await acks(o)).toEqual([{ selection: '0,0,1' }, { selection: '3,3,3' }]);

    // The same selection again is no change; a closed or empty snapshot is never acknowledged.
    await o.push(demoSnapshot({ rows: demoSnapshot().rows.map((r) => ({ ...r, selectedIndex: 3 })) }));
    await o.push(CLOSED);
    await o.push(snapshot([]));
    await o.tick(100);
    expect(await acks(o)).toHaveLength(2);
  });

  it('a row more or less is a change to acknowledge', async () => {
    const o = await overlay({ clock: true });
    await o.pauseClock();
    await o.push(snapshot([row([entry('a')])]));
    await o.tick(100);
    await o.push(snapshot([row([entry('a')]), row([entry('b')])], { depth: 1 }));
    await o.tick(100);
    expect(await acks(o)).toEqual([{ selection: '0' }, { selection: '0,0' }]);
  });

  it('never resizes the window to the monitor', async () => {
    const o = await overlay();
    await o.push(demoSnapshot());
    await o.waitForCalls('vm_test_render_ack');
    expect((await o.calls()).map((c) => c.name)).not.toContain('plugin:window|current_monitor');
  });

  it('reads "No preview available" where a Mac asks for the permission, with no link', async () => {
    const o = await overlay();
    await o.push(demoSnapshot({ preview: { status: 'needsScreenRecordingPermission' } }));
    const popover = o.page.locator('.preview-popover');
    expect(await popover.locator('.preview-popover-empty-label').textContent()).toBe('No preview available');
    expect(await popover.locator('.preview-popover-empty-link').count()).toBe(0);
  });

  it.each([
    ['light', 'rgb(0, 103, 192)', 'none'],
    ['dark', 'rgb(96, 205, 255)', 'none'],
  ] as const)('draws the %s Windows look', async (scheme, ring, transform) => {
    const o = await overlay({ colorScheme: scheme });
    await o.showWallpaper();
    await o.push(demoSnapshot({ preview: { status: 'unavailable' } }));
    const active = o.page.locator('.tile-selected-active');
    const style = await active.evaluate((t) => {
      const s = getComputedStyle(t);
      return [s.boxShadow, s.transform, s.borderRadius];
    });
    expect(style).toEqual([`${ring} 0px 0px 0px 2px`, transform, '8px']);
    await o.screenshot(`windows-${scheme}`);
  });

  it('a user agent with "windows" only in lower case keeps the macOS look but Windows texts', async () => {
    const o = await overlay({ userAgent: 'Mozilla/5.0 (windows nt 10.0) Custom/1.0' });
    expect(await o.page.locator('#root > main').getAttribute('class')).toBe('app-root');
    await o.push(demoSnapshot({ preview: { status: 'needsScreenRecordingPermission' } }));
    expect(await o.page.locator('.preview-popover-empty-label').textContent()).toBe('No preview available');
    await o.waitForCalls('vm_test_render_ack');
  });
});
