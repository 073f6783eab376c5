import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UploadEvent } from '../backend/records.ts';
import { emitUploadEvent, onUploadEvent } from './uploadEvents.ts';

const event: UploadEvent = { momentId: 'm1', item: { type: 'photo', url: 'p' } };
const removals: Array<() => void> = [];
const subscribe = (listener: (e: UploadEvent) => void) => {
  const remove = onUploadEvent(listener);
  removals.push(remove);
  return remove;
};

afterEach(() => {
  removals.splice(0).forEach((remove) => remove());
  vi.restoreAllMocks();
});

describe('upload event bus', () => {
  it('delivers in subscription order and survives a throwing listener', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const calls: string[] = [];
    const failure = new Error('boom');
    subscribe(() => calls.push('first'));
    subscribe(() => {
      calls.push('second');
      throw failure;
    });
    subscribe((e) => calls.push(`third:${e.momentId}`));
    expect(() => emitUploadEvent(event)).not.toThrow();
    expect(calls).toEqual(['first', 'second', 'third:m1']);
    expect(error).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith('[uploadEvents] listener threw:', failure);
  });

  it('skips a listener removed before its turn and calls one added during delivery', () => {
    const calls: string[] = [];
    const added = () => calls.push('added');
    subscribe(() => {
      calls.push('first');
      removeSecond();
      removals.push(onUploadEvent(added));
    });
    const removeSecond = subscribe(() => calls.push('second'));
    emitUploadEvent(event);
    expect(calls).toEqual(['first', 'added']);
  });

  it('lets a listener remove itself without disturbing the rest', () => {
    const calls: string[] = [];
    const removeSelf = subscribe(() => {
      calls.push('once');
      removeSelf();
    });
    subscribe(() => calls.push('always'));
    emitUploadEvent(event);
    emitUploadEvent(event);
    expect(calls).toEqual(['once', 'always', 'always']);
  });

  it('stores nothing: an event without listeners is lost', () => {
    emitUploadEvent(event);
    const late = vi.fn();
    subscribe(late);
    expect(late).not.toHaveBeenCalled();
  });

  it('treats the same function subscribed twice as two listeners, and removal as idempotent', () => {
    const listener = vi.fn();
    const removeA = subscribe(listener);
    subscribe(listener);
    emitUploadEvent(event);
    expect(listener).toHaveBeenCalledTimes(2);
    removeA();
    removeA();
    emitUploadEvent(event);
    expect(listener).toHaveBeenCalledTimes(3);
  });
});
