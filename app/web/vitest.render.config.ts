import { defineConfig } from 'vitest/config';

// Rendering tests drive the built page in Debian's Chromium; one browser is
// shared by the files of a worker, so keep the workers few.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['test/render/**/*.test.ts'],
    testTimeout: 30_000,
    // Polled conditions get the same deadline as Playwright's waits; a
    // loaded machine can take seconds over a smooth scroll.
    expect: { poll: { timeout: 15_000 } },
    hookTimeout: 60_000,
    pool: 'forks',
    poolOptions: { forks: { maxForks: 2, minForks: 1 } },
  },
});
