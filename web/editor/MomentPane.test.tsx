import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Moment } from '../backend/records.ts';
import type { MomentSource } from '../moments/momentSource.ts';
import type { MomentEditorProps } from './MomentEditor.tsx';
import { indexAfterCountChange } from './MomentView.tsx';
import { MomentPane, type MomentPaneProps } from './MomentPane.tsx';
import { unsavedWorkReady, unsavedWorkStarting, unsavedWorkStopped } from './workStart.ts';

// The controller stands aside: it offers an adder (unless the moment says no) and a story.
const addFiles = vi.fn(async () => {});
vi.mock('./MomentEditor.tsx', async () => {
  const { useEffect } = await import('react');
  return {
    MomentEditor: ({ moment, onAdder, dropping }: MomentEditorProps) => {
      useEffect(() => {
        onAdder(moment.title === 'no adding' ? null : { addFiles });
      }, [moment, onAdder]);
      return (
        <textarea
          id="moment-body"
          aria-label={`story of ${moment.id}${dropping ? ' (dropping)' : ''}`}
          readOnly={moment.user_id !== 'me'}
          defaultValue="abc"
        />
      );
    },
  };
});

// The page's unsaved work holds the stories of these moments.
const held = vi.hoisted(() => new Set<string>());
vi.mock('./pageUnsavedWork.ts', () => ({
  currentUnsavedWork: () => ({ holdsStory: (id: string) => held.has(id) }),
}));

const moment = (id: string, over: Partial<Moment> = {}) =>
  ({ id, user_id: 'me', title: id, created_at: '2026-01-01T00:00:00Z', ...over }) as Moment;

function sourceWith(load: MomentSource['load']): MomentSource {
  return { userId: 'me', load, list: vi.fn(), create: vi.fn(), discardEmpty: vi.fn() };
}

function show(over: Partial<MomentPaneProps>) {
  const props: MomentPaneProps = {
    momentId: 'a',
    source: sourceWith(async (id) => moment(id)),
    people: [],
    sidebarOpen: true,
    freshId: null,
    onShowSidebar: vi.fn(),
    onShare: vi.fn(),
    onEdited: vi.fn(),
    onDiscarded: vi.fn(),
    ...over,
  };
  const view = render(<MomentPane {...props} />);
  return {
    ...view,
    props,
    rerender: (more: Partial<MomentPaneProps>) =>
      view.rerender(<MomentPane {...props} {...more} />),
  };
}
const files = (...types: string[]) => ({
  types: ['Files'],
  files: types.map((t) => new File(['x'], 'f', { type: t })),
});

afterEach(() => {
  cleanup();
  addFiles.mockClear();
});

describe('the sheet', () => {
  it('keeps the header on a failed load, without the Add button', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    show({ source: sourceWith(async () => Promise.reject(new Error('gone'))) });
    await screen.findByText("This moment couldn't be opened.");
    expect(error).toHaveBeenCalledWith('[MomentPane] load failed:', expect.any(Error));
    expect(screen.getByLabelText('Share')).toBeTruthy();
    expect(screen.queryByLabelText('Add photo or video')).toBeNull();
    error.mockRestore();
  });

  it('drops a load answered after the selection moved on', async () => {
    let answerA: (m: Moment) => void = () => {};
    const source = sourceWith((id) =>
      id === 'a' ? new Promise((done) => (answerA = done)) : Promise.resolve(moment(id)),
    );
    const sheet = show({ source });
    expect(screen.getByRole('status', { name: 'Loading' })).toBeTruthy();
    sheet.rerender({ source, momentId: 'b' });
    await screen.findByLabelText('story of b');
    await act(async () => answerA(moment('a')));
    expect(screen.queryByLabelText('story of a')).toBeNull();
  });

  it('shows the drop target through nested enters and leaves, and takes only files', async () => {
    show({});
    await screen.findByLabelText('Add photo or video');
    const story = screen.getByLabelText('story of a');
    const main = screen.getByRole('main');
    fireEvent.dragEnter(main, { dataTransfer: { types: ['text/plain'] } });
    expect(screen.queryByLabelText('story of a (dropping)')).toBeNull();
    fireEvent.dragEnter(main, { dataTransfer: files('image/jpeg') });
    fireEvent.dragEnter(story, { dataTransfer: files('image/jpeg') });
    fireEvent.dragLeave(main);
    expect(screen.getByLabelText('story of a (dropping)')).toBeTruthy();
    const over = fireEvent.dragOver(story, { dataTransfer: files('image/jpeg') });
    expect(over).toBe(false); // a drop target
    const dropped = files('image/png', 'video/mp4');
    fireEvent.drop(story, { dataTransfer: dropped });
    expect(addFiles).toHaveBeenCalledWith(dropped.files);
    expect(screen.getByLabelText('story of a')).toBeTruthy();
  });

  it('ignores dropped files and shows no Add button when the user may not add', async () => {
    show({ source: sourceWith(async (id) => moment(id, { title: 'no adding' })) });
    await screen.findByLabelText('story of a');
    expect(screen.queryByLabelText('Add photo or video')).toBeNull();
    const drop = fireEvent.drop(screen.getByRole('main'), { dataTransfer: files('image/png') });
    expect(drop).toBe(true);
    expect(addFiles).not.toHaveBeenCalled();
  });

  it('hands a file chosen twice to the adder twice', async () => {
    show({});
    await screen.findByLabelText('Add photo or video');
    const input = document.querySelector('input[type="file"]') as HTMLInputElement;
    expect(input.accept).toBe('image/*,video/*');
    const photo = new File(['x'], 'p.jpg', { type: 'image/jpeg' });
    for (let n = 0; n < 2; n += 1) {
      Object.defineProperty(input, 'files', { value: [photo], configurable: true });
      fireEvent.change(input);
      expect(input.value).toBe('');
    }
    expect(addFiles.mock.calls).toEqual([[[photo]], [[photo]]]);
  });

  it("puts the caret at the story's end on a press on empty space, only for the owner", async () => {
    show({});
    const story = (await screen.findByLabelText('story of a')) as HTMLTextAreaElement;
    const scroller = story.parentElement!.parentElement!;
    expect(scroller.style.cursor).toBe('text');
    fireEvent.mouseDown(scroller, { button: 2 });
    expect(document.activeElement).not.toBe(story);
    fireEvent.mouseDown(scroller, { button: 0 });
    expect(document.activeElement).toBe(story);
    expect(story.selectionStart).toBe(3);
    cleanup();
    show({ source: sourceWith(async (id) => moment(id, { user_id: 'other' })) });
    const theirs = await screen.findByLabelText('story of a');
    fireEvent.mouseDown(theirs.parentElement!.parentElement!, { button: 0 });
    expect(document.activeElement).not.toBe(theirs);
  });
});

describe('at start', () => {
  it('opens no editor before what earlier runs kept is taken over, then opens the moment', async () => {
    unsavedWorkStarting();
    try {
      show({ momentId: 'kept' });
      // The moment's load is answered; the takeover of the kept work is still deciding.
      await act(async () => {
        await new Promise((done) => setTimeout(done, 0));
      });
      expect(screen.queryByLabelText('story of kept')).toBeNull();
      act(() => unsavedWorkReady());
      expect(await screen.findByLabelText('story of kept')).toBeTruthy();
    } finally {
      unsavedWorkStopped();
    }
  });
});

describe('a moment that could not be loaded', () => {
  afterEach(() => {
    held.clear();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('is loaded again after a pause, and when the window comes back', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const answers = [false, false, true];
    const load = vi.fn(async (id: string) => {
      if (answers.shift()) return moment(id);
      throw new Error('unreachable');
    });
    show({ source: sourceWith(load) });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText("This moment couldn't be opened.")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(load).toHaveBeenCalledTimes(2);
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(load).toHaveBeenCalledTimes(3);
    expect(screen.getByLabelText('story of a')).toBeTruthy();
  });

  it.each([
    { name: 'opens from the story the page holds', holds: true, listed: true, opens: true },
    { name: 'says so when the page holds none of it', holds: false, listed: true, opens: false },
    { name: 'says so when it is not listed', holds: true, listed: false, opens: false },
  ])('$name', async ({ holds, listed, opens }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    if (holds) held.add('a');
    show({
      source: sourceWith(async () => Promise.reject(new Error('unreachable'))),
      listed: listed ? moment('a') : undefined,
    });
    if (opens) expect(await screen.findByLabelText('story of a')).toBeTruthy();
    else expect(await screen.findByText("This moment couldn't be opened.")).toBeTruthy();
  });
});

describe('the slide index after the count changes', () => {
  it.each([
    [2, 3, 4, 3], // an upload starts: to the new slide
    [1, 3, 5, 3], // two at once: to the first new one
    [2, 3, 1, 0], // down to one
    [0, 1, 0, 0], // none left
    [0, 3, 2, 0], // still in range: stays
  ])('on slide %i of %i, to %i slides → %i', (index, before, after, expected) => {
    expect(indexAfterCountChange(index, before, after)).toBe(expected);
  });
});
