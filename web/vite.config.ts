import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { imageRecords } from './build/imageRecordsPlugin.ts';
import { readPageSettings } from './build/pageSettings.ts';
import { signInMarkup } from './build/signInMarkupPlugin.ts';
import { patientMs, testTimeoutMs } from './test-support/waits.ts';

// The not-found page is static (no script) and is stored under both of its names with
// identical bytes; its style element carries the shell's style-nonce placeholder.
function notFoundPage(): Plugin {
  return {
    name: 'keldrin-not-found-page',
    apply: 'build',
    generateBundle() {
      const source = readFileSync(resolve(import.meta.dirname, 'not-found.html'), 'utf8');
      for (const fileName of ['404.html', '_not-found.html']) {
        this.emitFile({ type: 'asset', fileName, source });
      }
    },
  };
}

const define = { __KELDRIN_SETTINGS__: JSON.stringify(readPageSettings()) };

export default defineConfig({
  root: import.meta.dirname,
  plugins: [react(), tailwindcss(), notFoundPage(), imageRecords(), signInMarkup(define)],
  define,
  build: {
    outDir: resolve(import.meta.dirname, '../out'),
    emptyOutDir: true,
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', '**/*.integration.test.ts', '**/*.browser.test.ts'],
    // Benchmarks that drive Chromium or need keldrin-services have their own configs.
    benchmark: {
      exclude: ['node_modules/**', '**/*.browser.bench.ts', '**/*.integration.bench.ts'],
    },
    setupFiles: ['./test-setup.ts'],
    expect: { poll: { timeout: patientMs } },
    testTimeout: testTimeoutMs,
    hookTimeout: testTimeoutMs,
  },
});
