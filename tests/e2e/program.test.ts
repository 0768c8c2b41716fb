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
});
