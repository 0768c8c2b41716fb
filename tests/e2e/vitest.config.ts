import { defineConfig } from 'vitest/config';

// Each scenario starts the real program under the virtual display the test
// command gives; a few programs at once keep the run short on a busy machine.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['*.test.ts'],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    pool: 'forks',
    poolOptions: { forks: { maxForks: 2, minForks: 1 } },
  },
});
