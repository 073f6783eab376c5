import { describe, expect, it } from 'vitest';
import { failureText, functionErrorStatus, functionFailureDetail } from './failures';

describe('failureText', () => {
  it.each([
    ['an error', new Error('boom'), 'boom'],
    ['a backend error object', { message: 'row not found', code: 'PGRST116' }, 'row not found'],
    ['an empty message', { message: '' }, ''],
    ['a message that is not text', { message: 42 }, '[object Object]'],
    ['a string', 'offline', 'offline'],
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
  ])('shows %s', (_label, failure, text) => {
    expect(failureText(failure)).toBe(text);
  });
});

const answered = (body: string, status: number) => ({
  message: 'Edge Function returned a non-2xx status code',
  context: new Response(body, { status }),
});

describe('functionErrorStatus', () => {
  it.each([
    ['a server reply', answered('gone', 404), 404],
    ['no reply', { message: 'Failed to send a request' }, undefined],
    ['a context that is no reply', { context: { status: 500 } }, undefined],
    ['null', null, undefined],
  ])('reads %s', (_label, error, status) => {
    expect(functionErrorStatus(error)).toBe(status);
  });
});

describe('functionFailureDetail', () => {
  it.each([
    ['the reply body', answered('quota exceeded', 429), 'quota exceeded'],
    ['the message without a reply', { message: 'offline' }, 'offline'],
    ['"no data" for an empty message', { message: '' }, 'no data'],
    ['"no data" for nothing', null, 'no data'],
  ])('says %s', async (_label, error, detail) => {
    await expect(functionFailureDetail(error)).resolves.toBe(detail);
  });

  it('falls back to the message when the body was already read', async () => {
    const error = answered('once', 500);
    await error.context.text();
    await expect(functionFailureDetail(error)).resolves.toBe(error.message);
  });
});
