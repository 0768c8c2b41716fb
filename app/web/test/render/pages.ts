import { afterAll, afterEach, beforeAll } from 'vitest';
import { Stage, type Overlay, type PageOptions } from './harness';

/**
 * One Chromium for the tests of a file; `open` loads the page for a test and
 * the page is let go after it. Options given here are the file's defaults.
 */
export function pagesForTests(defaults: PageOptions = {}): (options?: PageOptions) => Promise<Overlay> {
  let stage: Stage | null = null;
  let opened: Overlay[] = [];
  beforeAll(async () => {
    stage = await Stage.launch();
  });
  afterEach(async () => {
    await Promise.all(opened.map((o) => o.close()));
    opened = [];
  });
  afterAll(async () => {
    await stage?.close();
  });
  return async (options = {}) => {
    if (!stage) throw new Error('Chromium is not running');
    const overlay = await stage.open({ ...defaults, ...options });
    opened.push(overlay);
    return overlay;
  };
}
