import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

// The one settings file of the build (the native build reads the same file); another
// file can be named through KELDRIN_SETTINGS_FILE.
const settingsFile =
  process.env.KELDRIN_SETTINGS_FILE ?? resolve(__dirname, '../config/settings/local.json');
const settings: unknown = JSON.parse(readFileSync(settingsFile, 'utf8'));

export default defineConfig({
  root: __dirname,
  plugins: [react(), tailwindcss()],
  define: {
    __KELDRIN_SETTINGS__: JSON.stringify(settings),
  },
  build: {
    outDir: resolve(__dirname, '../out'),
    emptyOutDir: true,
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', '**/*.integration.test.ts', '**/*.browser.test.ts'],
    setupFiles: ['./test-setup.ts'],
  },
});
