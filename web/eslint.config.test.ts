// @vitest-environment node
// The import direction of the page's folders, as the lint step enforces it: ESLint run on
// small sources placed (by name only) in the folders they would live in.
import { ESLint } from 'eslint';
import { beforeAll, describe, expect, it } from 'vitest';

const eslint = new ESLint({ cwd: import.meta.dirname });

// Loading the configuration, its plugins and the parser takes seconds on a busy machine; it
// happens once, here, rather than inside the first case.
beforeAll(async () => {
  await eslint.lintText('export {};\n', { filePath: 'kit/warm.ts' });
}, 120_000);

async function directionErrors(filePath: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(`${code}\nexport {};\n`, { filePath });
  return (result?.messages ?? [])
    .filter((m) => m.ruleId?.startsWith('import-x/'))
    .map((m) => m.ruleId ?? '');
}

describe('the import direction', { timeout: 30_000 }, () => {
  it.each([
    ['kit importing the backend', 'kit/probe.ts', "import '../backend/settings.ts';"],
    ['the backend importing moments', 'backend/probe.ts', "import '../moments/moments.ts';"],
    ['the shell importing the backend', 'shell/probe.ts', "import '../backend/contract.ts';"],
    ['media importing sharing', 'media/probe.ts', "import '../sharing/phone.ts';"],
    ['moments importing the editor', 'moments/probe.ts', "import '../editor/attribution.ts';"],
    ['a lazy back import', 'shell/probe.ts', "void import('../media/files.ts');"],
    ['a view importing the client', 'moments/Probe.tsx', "import '../backend/client.ts';"],
    ['a hook importing the client', 'editor/useProbe.ts', "import '../backend/client.ts';"],
    [
      'a journey importing the page',
      'journeys/probe.journey.ts',
      "import '../moments/moments.ts';",
    ],
    ['a suite importing the page', 'services-suites/probe.test.ts', "import '../media/files.ts';"],
    ['a fixture importing a journey', 'test-support/probe.ts', "import '../journeys/steps.ts';"],
    ['the page importing a journey', 'app/probe.ts', "import '../journeys/steps.ts';"],
    ['code importing a fixture', 'media/probe.ts', "import '../test-support/fakeShell.ts';"],
    ['an import that does not resolve', 'media/probe.ts', "import '../backend/nowhere.ts';"],
  ])('refuses %s', async (_label, file, code) => {
    expect(await directionErrors(file, code)).not.toEqual([]);
  });

  it.each([
    ['the editor importing moments', 'editor/probe.ts', "import '../moments/moments.ts';"],
    ['media importing the backend', 'media/probe.ts', "import '../backend/calls.ts';"],
    ['the backend importing the shell', 'backend/probe.ts', "import '../shell/bridge.ts';"],
    ['a test importing a fixture', 'media/probe.test.ts', "import '../test-support/images.ts';"],
    ['a fixture importing any layer', 'test-support/probe.ts', "import '../moments/moments.ts';"],
    ['a call module importing the client', 'editor/probe.ts', "import '../backend/client.ts';"],
    [
      "a hook's test importing the client",
      'editor/useProbe.test.ts',
      "import '../backend/client.ts';",
    ],
    [
      'a journey importing a fixture',
      'journeys/probe.journey.ts',
      "import '../test-support/chromium.ts';",
    ],
  ])('allows %s', async (_label, file, code) => {
    expect(await directionErrors(file, code)).toEqual([]);
  });
});
