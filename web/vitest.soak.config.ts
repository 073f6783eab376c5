// Long-running checks against keldrin-services (files ending .soak.ts), kept out of the
// regular suites: `npx vitest run --config vitest.soak.config.ts`.
import { defineConfig } from 'vitest/config';
import integration from './vitest.integration.config.ts';

export default defineConfig({
  ...integration,
  test: {
    ...integration.test,
    include: ['**/*.soak.ts'],
    testTimeout: 30 * 60_000,
    maxWorkers: 1,
  },
});
