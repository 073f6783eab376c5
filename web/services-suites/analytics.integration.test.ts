// Usage capture: the page's one event, stored and listed by `keldrin-services events`.
import { execFileSync } from 'node:child_process';
import { expect, it } from 'vitest';
import { servicesBinary, servicesForFile, settingsFile } from '../test-support/services';

const services = servicesForFile();

const projectKey = (__KELDRIN_SETTINGS__ as unknown as { analytics: { key: string } }).analytics
  .key;

const capture = (body: unknown) =>
  fetch(`${services.analyticsUrl}/capture/`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });

const listed = () =>
  execFileSync(
    servicesBinary(),
    ['--settings', settingsFile(), '--data', services.dataDir, 'events'],
    {
      encoding: 'utf8',
    },
  )
    .trim()
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line) as Record<string, unknown>);

it('stores a capture request and lists it', async () => {
  const event = {
    api_key: projectKey,
    event: 'mac_app_opened',
    distinct_id: 'user-1',
    properties: { platform: 'mac', app_version: '0.1.7' },
  };
  // The data folder may hold earlier events (the soak runs every suite on one folder).
  const before = listed().length;
  expect((await capture(event)).status).toBe(200);
  expect(listed().slice(before)).toEqual([
    expect.objectContaining({
      event: 'mac_app_opened',
      distinct_id: 'user-1',
      properties: { platform: 'mac', app_version: '0.1.7' },
    }),
  ]);
});

it('refuses bad captures and stores nothing of them', async () => {
  const before = listed().length;
  expect((await capture('{broken')).status).toBe(400);
  expect((await capture({ api_key: 'phc_wrong', event: 'x', distinct_id: 'u' })).status).toBe(401);
  expect((await capture({ api_key: projectKey, distinct_id: 'u' })).status).toBe(400);
  expect(listed()).toHaveLength(before);
});
