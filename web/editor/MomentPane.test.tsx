import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Moment } from '../backend/records.ts';
import type { MomentSource } from '../moments/momentSource.ts';
import type { MomentEditorProps } from './MomentEditor.tsx';
import { indexAfterCountChange } from './MomentView.tsx';
import { MomentPane, type MomentPaneProps } from './MomentPane.tsx';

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
