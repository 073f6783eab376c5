import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EmptyMomentDiscard, isMomentEmpty } from './emptyDiscard.ts';

describe('isMomentEmpty', () => {
  it.each([
    ['', '', 0, true],
    ['   ', '\n\n\r\n', 0, true],
    ['\t\u00a0\u2003\u0085', '\u2028\u3000', 0, true],
    ['A', '', 0, false],
    ['', ' x ', 0, false],
    ['', '', 1, false],
    ['\u200b', '', 0, false], // a zero-width space is not white space
  ])('title %j, story %j, %i slides → %s', (title, story, slides, expected) => {
    expect(isMomentEmpty(title, story, slides)).toBe(expected);
  });
});

describe('EmptyMomentDiscard', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function makeRule(isOwner = true, discard = vi.fn(async (_id: string) => true)) {
    const onDiscarded = vi.fn();
    const rule = new EmptyMomentDiscard({ momentId: 'm1', isOwner });
    rule.setUp();
    return { rule, actions: { discardEmpty: discard, onDiscarded }, discard, onDiscarded };
  }

  it("discards an owner's empty moment one turn after teardown", async () => {
    const { rule, actions, discard, onDiscarded } = makeRule();
    rule.setEmpty(true);
    const done = rule.tearDown(actions);
    expect(discard).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(discard).toHaveBeenCalledWith('m1');
    expect(onDiscarded).toHaveBeenCalledWith('m1');
  });

  it.each([
    ['a moment that is not empty', true, false, false],
    ["a collaborator's empty moment", false, true, false],
    ['an editor set up again at once', true, true, true],
  ])('keeps %s', async (_name, isOwner, empty, setUpAgain) => {
    const { rule, actions, discard } = makeRule(isOwner);
    rule.setEmpty(empty);
    const done = rule.tearDown(actions);
    if (setUpAgain) rule.setUp();
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(discard).not.toHaveBeenCalled();
  });

  it('decides on the latest emptiness', async () => {
    const { rule, actions, discard } = makeRule();
    rule.setEmpty(true);
    rule.setEmpty(false);
    await Promise.all([rule.tearDown(actions), vi.advanceTimersByTimeAsync(0)]);
    expect(discard).not.toHaveBeenCalled();
  });

  it('logs a failed delete and does not report the moment as discarded', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const failure = new Error('refused');
    const { rule, actions, onDiscarded } = makeRule(
      true,
      vi.fn(async () => Promise.reject<boolean>(failure)),
    );
    rule.setEmpty(true);
    await Promise.all([rule.tearDown(actions), vi.advanceTimersByTimeAsync(0)]);
    expect(warn).toHaveBeenCalledWith('[MomentPane] discarding empty moment failed:', failure);
    expect(onDiscarded).not.toHaveBeenCalled();
  });

  it('asks the server only once the closing writes have ended, and keeps what it kept', async () => {
    const { rule, actions, discard, onDiscarded } = makeRule(
      true,
      vi.fn(async (_id: string) => false),
    );
    let closed = () => undefined as void;
    const settled = () => new Promise<void>((done) => (closed = done));
    const onKept = vi.fn();
    rule.setEmpty(true);
    const done = rule.tearDown({ ...actions, settled, onKept });
    await vi.advanceTimersByTimeAsync(0);
    expect(discard).not.toHaveBeenCalled();
    closed();
    await done;
    expect(discard).toHaveBeenCalledWith('m1');
    expect(onKept).toHaveBeenCalledWith('m1');
    expect(onDiscarded).not.toHaveBeenCalled();
  });
});
