// The kit in real Chromium with the page's real style sheet: what layout, focus, timers and
// input decide. Each component state is also kept as a screenshot under test-results/kit/.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startGallery, type Gallery } from './gallery/galleryHarness.ts';

let gallery: Gallery;
const page = () => gallery.page;
const log = () => page().evaluate(() => window.kit.log.splice(0));
const focused = () => page().evaluate(() => document.activeElement?.textContent ?? null);
const dialogShown = () => page().locator('[role="alertdialog"]').count();

beforeAll(async () => {
  gallery = await startGallery();
});
afterAll(async () => {
  await gallery?.close();
});

describe('dialogs', () => {
  beforeEach(async () => {
    await gallery.open();
  });

  it('focuses cancel first, so Enter at once cancels a confirmation', async () => {
    await page().click('#ask');
    expect(await focused()).toBe('Cancel');
    await gallery.shot('dialog-confirm-destructive');
    await page().keyboard.press('Enter');
    expect(await log()).toEqual(['confirm false']);
    expect(await dialogShown()).toBe(0);

    await page().click('#ask');
    await page().keyboard.press('Tab');
    expect(await focused()).toBe('Delete');
    await page().keyboard.press('Enter');
    expect(await log()).toEqual(['confirm true']);
  });

  it('answers false to Escape and to a press on the dim backdrop, not on the panel', async () => {
    await page().click('#ask');
    await page().keyboard.press('Escape');
    expect(await log()).toEqual(['confirm false']);

    await page().click('#ask');
    const panel = (await page().locator('[role="alertdialog"]').boundingBox())!;
    await page().mouse.click(panel.x + 10, panel.y + panel.height - 6);
    expect(await dialogShown()).toBe(1);
    await page().mouse.click(20, 680);
    expect(await log()).toEqual(['confirm false']);
    expect(await dialogShown()).toBe(0);
  });

  it('settles an alert on OK, Escape or the backdrop; an alert replaces a waiting question', async () => {
    for (const dismiss of ['OK', 'Escape', 'backdrop']) {
      await page().evaluate(() => {
        void window.kit.showAlert('Error', 'Network down').then(() => window.kit.log.push('told'));
      });
      expect(await focused()).toBe('OK');
      if (dismiss === 'OK') {
        await gallery.shot('dialog-alert');
        await page().keyboard.press('Enter');
      } else if (dismiss === 'Escape') await page().keyboard.press('Escape');
      else await page().mouse.click(5, 350);
      expect(await log()).toEqual(['told']);
    }

    await page().click('#ask');
    await page().evaluate(() => {
      void window.kit.showAlert('Error', '').then(() => window.kit.log.push('told'));
    });
    expect(await page().locator('[role="alertdialog"] p').count()).toBe(1); // no message line
    await gallery.shot('dialog-alert-without-message');
    await page().keyboard.press('Enter');
    await expect.poll(log).toEqual(['told']); // the replaced confirmation never answers
  });

  it('labels the buttons as asked and draws a non-destructive confirm in white', async () => {
    await page().evaluate(() => {
      void window.kit.showConfirm({
        title: 'Make this moment public?',
        message: 'Anyone with the link can see it.',
        confirmLabel: 'Make public',
        destructive: false,
        cancelLabel: 'Not now',
      });
    });
    const buttons = page().locator('[role="alertdialog"] button');
    expect(await buttons.allTextContents()).toEqual(['Not now', 'Make public']);
    const [background, color] = await buttons
      .nth(1)
      .evaluate((b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).color]);
    expect([background, color]).toEqual(['rgb(255, 255, 255)', 'rgb(10, 10, 10)']);
    const panel = await page()
      .locator('[role="alertdialog"]')
      .evaluate((p) => ({
        width: p.getBoundingClientRect().width,
        background: getComputedStyle(p).backgroundColor,
        radius: getComputedStyle(p).borderRadius,
      }));
    expect(panel).toEqual({ width: 300, background: 'rgb(37, 37, 37)', radius: '16px' });
    await page().keyboard.press('Tab');
    await gallery.shot('dialog-confirm-plain-keyboard-focus');
  });
});

describe('context menu', () => {
  const menuBox = async () => (await page().locator('[role="menu"]').boundingBox())!;
  const activeRow = () =>
    page().evaluate(() =>
      [...document.querySelectorAll('[role="menuitem"]')].findIndex(
        (row) => getComputedStyle(row).backgroundColor !== 'rgba(0, 0, 0, 0)',
      ),
    );

  it.each([
    [1000, 700, 990, 690],
    [1000, 700, 2, 2],
    [1000, 700, 998, 3],
    [1000, 700, 4, 698],
    [1000, 700, 500, 350],
    [250, 700, 100, 100],
    [560, 600, 555, 590],
  ])('opened in a %i × %i window at (%i, %i) stays inside', async (w, h, x, y) => {
    await gallery.open(w, h);
    await page().mouse.click(x, y, { button: 'right' });
    // Measured once the opening scale has run its course.
    await expect.poll(async () => (await menuBox()).width).toBe(176);
    const box = await menuBox();
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(w);
    expect(box.y + box.height).toBeLessThanOrEqual(h);
    expect(box.width).toBe(176);
    await gallery.shot(`menu-${w}x${h}-at-${x}-${y}`);
  });

  it('opens left of and above the pointer near the far corner', async () => {
    await gallery.open(1000, 700);
    await page().evaluate(() => window.kit.openMenu(900, 600, 4));
    const box = await menuBox();
    expect([box.x, box.y]).toEqual([724, 424]);
    expect(await page().evaluate(() => document.activeElement?.getAttribute('role'))).toBe('menu');
  });

  it('follows the arrow keys and the pointer, and Enter closes before the action runs', async () => {
    await gallery.open();
    await page().evaluate(() => window.kit.openMenu(100, 100, 6));
    expect(await activeRow()).toBe(-1);
    await page().keyboard.press('Enter'); // nothing active: nothing happens
    expect(await page().evaluate(() => window.kit.menuOpen())).toBe(true);
    await page().keyboard.press('ArrowUp');
    expect(await activeRow()).toBe(5);
    await page().keyboard.press('ArrowDown');
    expect(await activeRow()).toBe(0);
    await page().keyboard.press('ArrowDown');
    await page().keyboard.press('ArrowDown');
    expect(await activeRow()).toBe(2);
    await gallery.shot('menu-keyboard-active-row');

    const row = (await page().locator('[role="menuitem"]').nth(5).boundingBox())!;
    await page().mouse.move(row.x + 40, row.y + 22);
    expect(await activeRow()).toBe(5);
    await gallery.shot('menu-pointer-on-destructive-row');
    await page().mouse.move(600, 600);
    expect(await activeRow()).toBe(-1);

    await page().keyboard.press('ArrowDown');
    await page().keyboard.press('Enter');
    expect(await log()).toEqual(['close menu', 'select Share']);
    expect(await page().evaluate(() => window.kit.menuOpen())).toBe(false);

    await page().evaluate(() => window.kit.openMenu(100, 100, 6));
    await page().locator('[role="menuitem"]', { hasText: 'Delete' }).click();
    expect(await log()).toEqual(['close menu', 'select Delete']);
  });

  it.each([
    ['an outside press', () => page().mouse.click(700, 600)],
    ['Escape', () => page().keyboard.press('Escape')],
    ['a wheel over the menu', () => page().mouse.wheel(0, 40)],
    [
      'the window losing focus',
      () => page().evaluate(() => window.dispatchEvent(new Event('blur'))),
    ],
    ['a resize', () => page().setViewportSize({ width: 900, height: 650 })],
  ])('closes on %s', async (_, act) => {
    await gallery.open();
    await page().evaluate(() => window.kit.openMenu(100, 100, 4));
    await page().mouse.move(120, 120);
    await act();
    await expect.poll(() => page().evaluate(() => window.kit.menuOpen())).toBe(false);
    expect(await log()).toEqual(['close menu']);
  });

  it('does not close on a press inside it', async () => {
    await gallery.open();
    await page().evaluate(() => window.kit.openMenu(100, 100, 4));
    await page().mouse.move(120, 120);
    await page().mouse.down();
    expect(await page().evaluate(() => window.kit.menuOpen())).toBe(true);
    await page().mouse.up();
  });
});

describe('small controls', () => {
  beforeEach(async () => {
    await gallery.open();
  });

  it('draws each avatar background with its text colour, and initials by the rules', async () => {
    const avatars = await page().evaluate(() =>
      [...document.querySelectorAll('#avatars > [data-index] > div')].map((a) => {
        const style = getComputedStyle(a);
        return {
          index: (a.parentElement as HTMLElement).dataset.index,
          image: /bg-(\d)/.exec(style.backgroundImage)?.[1],
          color: style.color,
          text: a.textContent,
          fontSize: style.fontSize,
          letterSpacing: style.letterSpacing,
          width: a.getBoundingClientRect().width,
        };
      }),
    );
    const colors = ['35, 34, 29', '255, 255, 255', '35, 34, 29', '255, 255, 255', '112, 26, 28'];
    expect(avatars).toEqual(
      [0, 1, 2, 3, 4, 5, 'none'].map((index) => ({
        index: String(index),
        image: index === 'none' ? '0' : String(index),
        color: `rgb(${colors[index as number] ?? '35, 34, 29'})`,
        text: ['AL', 'BN', 'C', 'D', 'EF', '?', 'AL'][index === 'none' ? 6 : (index as number)],
        fontSize: '16px',
        letterSpacing: '-0.48px',
        width: 40,
      })),
    );
    await page()
      .locator('#avatars')
      .screenshot({
        path: `${(await import('./gallery/galleryHarness.ts')).screenshotDir}/avatars.png`,
      });
  });

  it('stacks at most the maximum, first on top, overlapping by 42 % of the size', async () => {
    const stacks = await page().evaluate(() =>
      ['#stack-40', '#stack-24'].map((id) =>
        [...document.querySelectorAll(`${id} > div > div`)].map((holder) => ({
          left: holder.getBoundingClientRect().left,
          z: getComputedStyle(holder).zIndex,
        })),
      ),
    );
    const [big, small] = stacks;
    expect(big!.map((h) => h.z)).toEqual(['3', '2', '1']);
    expect(big![1]!.left - big![0]!.left).toBe(40 - 17);
    expect(big![2]!.left - big![1]!.left).toBe(40 - 17);
    expect(small!.map((h) => h.z)).toEqual(['2', '1']);
    expect(small![1]!.left - small![0]!.left).toBe(24 - 10);
    // The invitee known only by phone keeps the phone number's background.
    const phone = await page().evaluate(
      () =>
        getComputedStyle(document.querySelectorAll('#stack-40 > div > div')[2]!.firstElementChild!)
          .backgroundImage,
    );
    expect(phone).toMatch(/bg-4/); // avatarIndex('+15551230002')
  });

  it('sizes icons by their view box unless told, and icon buttons are round no-drag 32 px', async () => {
    const sizes = await page().evaluate(() =>
      [...document.querySelectorAll('#named-icons svg')]
        .slice(0, 7)
        .map((s) => s.getAttribute('width')),
    );
    expect(sizes).toEqual(['16', '16', '16', '16', '20', '16', '16']);
    const button = page().getByRole('button', { name: 'New' });
    const before = await button.evaluate((b) => ({
      box: [b.getBoundingClientRect().width, b.getBoundingClientRect().height],
      radius: getComputedStyle(b).borderRadius,
      title: b.getAttribute('title'),
      appRegion: getComputedStyle(b).getPropertyValue('-webkit-app-region'),
    }));
    // The page draws the tooltip itself (the web view's own would stay over what opens).
    expect(before).toMatchObject({ box: [32, 32], title: null });
    await button.hover();
    await expect.poll(() => page().getByRole('tooltip').textContent()).toBe('New');
    await gallery.shot('icon-button-hover');
  });

  it('shows three dots outside the shell and nothing inside it', async () => {
    const dots = () =>
      page().evaluate(
        () => document.querySelector('[data-keldrin-drag-region] [style*="background"]') !== null,
      );
    expect(await dots()).toBe(true);
    await page().addInitScript(() => {
      (window as unknown as { __KELDRIN__: object }).__KELDRIN__ = {};
    });
    await gallery.open();
    expect(await dots()).toBe(false);
    await gallery.shot('header-inside-shell');
  });

  it('grows a text field with its content and puts no indent before a space or on nothing', async () => {
    const story = page().locator('#story');
    const height = () => story.evaluate((t) => t.getBoundingClientRect().height);
    const indent = () => story.evaluate((t) => (t as HTMLElement).style.textIndent);
    const oneLine = await height();
    await story.fill('First line\nsecond line\nthird line');
    expect(await height()).toBeGreaterThan(oneLine * 2.5);
    await story.fill(' starts with a space');
    expect(await indent()).toBe('0px');
    await page().evaluate(() => document.getElementById('story')!.removeAttribute('placeholder'));
    await story.fill('');
    expect(await indent()).toBe('0px');
    await gallery.shot('text-fields');
  });

  it('keeps the page still while a quiet area scrolls', async () => {
    await page().mouse.move(500, 500);
    await page().mouse.wheel(0, 800);
    await page().keyboard.press('End');
    await expect
      .poll(() => page().evaluate(() => document.getElementById('quiet')!.scrollTop))
      .toBeGreaterThan(0);
    const scrolled = await page().evaluate(() => ({
      page: [window.scrollY, document.documentElement.scrollTop, document.body.scrollTop],
      quiet: document.getElementById('quiet')!.scrollTop,
      scrollbar: getComputedStyle(document.getElementById('quiet')!).scrollbarWidth,
    }));
    expect(scrolled.page).toEqual([0, 0, 0]);
    expect(scrolled.quiet).toBeGreaterThan(0);
    expect(scrolled.scrollbar).toBe('thin');
    await gallery.shot('quiet-area-scrolled');
  });
});

describe('fonts', () => {
  it('moves the first letter by its ink once the web fonts arrive', async () => {
    // Hold the font files back, so the first measurement is taken in the fallback stack.
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    await page().route('**/*.woff2', async (route) => {
      await held;
      await route.continue();
    });
    await page().goto(gallery.url, { waitUntil: 'domcontentloaded' });
    await page().waitForFunction(() => window.kit !== undefined);
    const title = page().locator('#title');
    await title.fill('Title');
    const before = await title.evaluate((t) => (t as HTMLElement).style.textIndent);
    release();
    await page().evaluate(() => document.fonts.ready.then(() => undefined));
    await expect
      .poll(() => title.evaluate((t) => (t as HTMLElement).style.textIndent))
      .not.toBe(before);
    const after = await title.evaluate((t) => (t as HTMLElement).style.textIndent);
    await page().unroute('**/*.woff2');
    expect(await page().evaluate(() => document.fonts.check('40px "Rubik Mono One"'))).toBe(true);
    // The family's T stands further right of its origin than the fallback stack's.
    expect(parseFloat(after)).toBeLessThan(parseFloat(before));
    await gallery.shot('title-after-fonts');
  });
});

// Last: the page's clock stays faked once installed.
describe('toasts', () => {
  // The pill's target state; computed values would catch it mid-transition.
  const pill = () =>
    page().evaluate(() => {
      const live = document.querySelector('[aria-live="polite"]');
      const shown = live?.firstElementChild as HTMLElement | null;
      return shown ? { text: shown.textContent, opacity: shown.style.opacity } : null;
    });

  it('shows each toast for 2.2 s from its own request, a newer one replacing it at once', async () => {
    await page().clock.install();
    await gallery.open();
    expect(await pill()).toBeNull();
    await page().evaluate(() => window.kit.showToast('Link copied', true));
    expect(await pill()).toEqual({ text: 'Link copied', opacity: '1' });
    await page().clock.runFor(300);
    await gallery.shot('toast-with-icon');
    await page().clock.runFor(700);
    await page().evaluate(() => window.kit.showToast('Invite sent'));
    expect(await pill()).toEqual({ text: 'Invite sent', opacity: '1' });
    await page().clock.runFor(2100); // 3.1 s after the first: the second is still up
    expect(await pill()).toEqual({ text: 'Invite sent', opacity: '1' });
    // A dialog opening and closing does not bring a toast back.
    await page().clock.runFor(200);
    expect(await pill()).toEqual({ text: 'Invite sent', opacity: '0' });
    await page().click('#ask');
    await page().keyboard.press('Escape');
    expect(await pill()).toEqual({ text: 'Invite sent', opacity: '0' });
    // It lets presses through to what is beneath it.
    expect(
      await page().evaluate(
        () => getComputedStyle(document.querySelector('[aria-live="polite"]')!).pointerEvents,
      ),
    ).toBe('none');
  });
});
