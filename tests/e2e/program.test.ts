// The program on the simulated desktop, from outside only.

import { afterEach, describe, expect, it } from 'vitest';
import { Korvel, waitFor } from './harness';

describe('the running program', () => {
  let korvel: Korvel | undefined;
  afterEach(async () => {
    const code = await korvel?.stop();
    korvel = undefined;
    expect(code).toBe(0);
  });

  it('starts on its desktop with the overlay page loaded and hidden', async () => {
    korvel = await Korvel.start();
    const state = await korvel.state();
    expect(JSON.stringify(state)).toContain('com.apple.finder');
    const overlay = await korvel.page('main');
    const hidden = await waitFor('the overlay root', () =>
      overlay.evaluate<string | null | undefined>(
        "document.querySelector('.switcher-overlay')?.getAttribute('aria-hidden')"));
    expect(hidden).toBe('true');
    expect(korvel.log()).toContain('korvel[log]: ---- start pid=');
  });

  it('shows a switch that opened while the overlay page was still loading', async () => {
    korvel = await Korvel.start();
    const k = korvel;
    // Keys as soon as the keyboard tap runs, before anything waits for the page.
    await waitFor('the keyboard tap', () => k.log().includes('succeeded -- CGEventTap created'), 60_000);
    await k.simctl('key-down', 'cmd');
    await k.simctl('key', 'tab');
    const dump = await waitFor('the open session in the dump', () => (k.dump()?.visible ? k.dump() : undefined));
    const overlay = await k.page('main');
    const labels = await waitFor('the session on the page', async () => {
      const shown = await overlay.evaluate<string[] | null>(
        "document.querySelector('.switcher-overlay[aria-hidden]') ? null : " +
          "[...document.querySelectorAll('.tile-label')].map((e) => e.textContent)");
      return shown && shown.length > 0 ? shown : undefined;
    });
    expect(labels).toContain(dump.rows[0].entries[0].label);
    // The icons travelled with the session's first snapshot, which the page missed.
    expect(await overlay.evaluate<number>("document.querySelectorAll('.tile-icon img').length")).toBeGreaterThan(0);
    await k.simctl('key-up', 'cmd');
  });
});
