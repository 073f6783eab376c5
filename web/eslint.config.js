import js from '@eslint/js';
import globals from 'globals';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// The page's feature folders, each with the folders it may import from. Imports run one way:
// app → editor → moments → media, sharing, session → backend → shell, with kit beneath all
// and importing nothing of ours.
const lower = {
  app: ['editor', 'moments', 'media', 'sharing', 'session', 'backend', 'shell', 'kit'],
  editor: ['moments', 'media', 'sharing', 'session', 'backend', 'shell', 'kit'],
  moments: ['media', 'sharing', 'session', 'backend', 'shell', 'kit'],
  media: ['backend', 'shell', 'kit'],
  sharing: ['backend', 'shell', 'kit'],
  session: ['backend', 'shell', 'kit'],
  backend: ['shell', 'kit'],
  shell: ['kit'],
  kit: [],
};
const features = Object.keys(lower);

// The folders of tests beside the page: the fixtures of test-support/ may reach every layer;
// the client-library suites of keldrin-services and the journeys test the services and the
// program from outside, through those fixtures only. Which page tests may use the fixtures is
// the separate rule below.
const testFolders = {
  'test-support': features,
  'services-suites': ['test-support'],
  journeys: ['test-support'],
};
const folders = [...features, ...Object.keys(testFolders)];

const directionZones = [
  ...Object.entries({ ...lower, ...testFolders })
    .map(([folder, allowed]) => ({
      target: `./${folder}`,
      from: folders
        .filter((f) => f !== folder && f !== 'test-support' && !allowed.includes(f))
        .map((f) => `./${f}`),
      message: `${folder}/ imports only from ${allowed.join(', ') || 'itself'}.`,
    }))
    .filter((zone) => zone.from.length > 0),
  {
    // Views and their hooks; test pages in test-support/ set up their fixtures through the
    // client directly. `use+(…)` leaves a hook's own tests out.
    target: features.flatMap((f) => [`./${f}/**/*.tsx`, `./${f}/**/use+([A-Za-z0-9]).ts`]),
    from: './backend/client.ts',
    message: 'Views and hooks reach the backend through the calls of their feature.',
  },
];

const tests = ['**/*.test.{ts,tsx}', '**/*.bench.ts', '**/*.soak.ts'];

export default tseslint.config(
  { ignores: ['node_modules', '../out', 'dist', 'test-results'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks, 'import-x': importX },
    settings: {
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js'] })],
    },
    rules: {
      ...reactHooks.configs.recommended.rules,
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      // An import the resolver cannot follow would slip past the direction rule.
      'import-x/no-unresolved': ['error', { ignore: ['^[^.]'] }],
      'import-x/avoid-barrel-files': 'error',
      'import-x/no-restricted-paths': ['error', { zones: directionZones }],
    },
  },
  {
    // Fixtures are for tests only.
    files: ['**/*.{ts,tsx}'],
    ignores: [...tests, 'test-support/**'],
    rules: {
      'import-x/no-restricted-paths': [
        'error',
        {
          zones: [
            ...directionZones,
            {
              target: features.map((f) => `./${f}`),
              from: './test-support',
              message: 'Only tests use the fixtures of test-support/.',
            },
          ],
        },
      ],
    },
  },
  {
    // The page scripts the window shell injects (platform/shell/scripts, linted through
    // stdin by `npm run lint:shell-scripts`): plain browser scripts, run before the page's own.
    files: ['shell-scripts/*.js'],
    extends: [js.configs.recommended],
    languageOptions: { sourceType: 'script', globals: globals.browser },
  },
);
