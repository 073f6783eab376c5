// Steps the journeys share between the real program and Chromium.
import { expect } from 'vitest';
import type { JourneyDriver } from './drivers.ts';
import { TEST_OTP } from './support.ts';

export const phoneField = 'input[type="tel"]';
export const codeField = 'input[autocomplete="one-time-code"]';
export const continueButton = 'button[type="submit"]';
export const mainWindow = '[data-main-window]';

/**
 * The page's script has taken over the screen drawn before it ran. A person may type into the
 * drawn sign-in screen and keeps what was typed; a driver's handle on its field would not.
 */
async function pageTookOver(driver: JourneyDriver): Promise<void> {
  await driver.waitFor('#root > :not([data-first-screen])');
  await driver.waitGone('[data-first-screen]');
}

export async function expectSignInScreen(driver: JourneyDriver): Promise<void> {
  await pageTookOver(driver);
  await driver.waitFor(phoneField);
  await driver.waitFor('h1', 'Keldrin');
  // Focus follows the field's drawing by a frame or more on a busy machine.
  await expect
    .poll(() => driver.script<string>('return document.activeElement?.type ?? null;'))
    .toBe('tel');
}

/** Types the number, asks for the code, types the fixed code and waits for the main window. */
export async function signInWithCode(driver: JourneyDriver, typedPhone: string): Promise<void> {
  await pageTookOver(driver);
  await driver.type(phoneField, typedPhone);
  await driver.click(continueButton, 'Continue');
  await driver.waitFor('p', 'Enter the code we texted you.');
  await driver.type(codeField, TEST_OTP);
  await driver.click(continueButton, 'Continue');
  await driver.waitFor(mainWindow);
}

/** Requests the page made to a server function, by name. */
export function functionCalls(driver: JourneyDriver, name: string): Promise<number> {
  return driver.script<number>(
    `return performance.getEntriesByType('resource')
       .filter((e) => e.name.endsWith('/functions/v1/' + arguments[0])).length;`,
    name,
  );
}

/** The names the page keeps in web storage. */
export function webStorageKeys(driver: JourneyDriver): Promise<string[]> {
  return driver.script<string[]>('return Object.keys(localStorage);');
}

/**
 * The journals the page keeps of unsaved work: its own and other pages' in IndexedDB, and
 * those of older builds in web storage.
 */
export function journalKeys(driver: JourneyDriver): Promise<string[]> {
  return driver.script<string[]>(`return new Promise((resolve, reject) => {
    const older = Object.keys(localStorage).filter((key) => key.startsWith('keldrin.unsaved.'));
    const opening = indexedDB.open('keldrin-journal', 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore('records');
    opening.onerror = () => reject(opening.error);
    opening.onsuccess = () => {
      const database = opening.result;
      const all = database.transaction('records').objectStore('records').getAllKeys();
      all.onerror = () => reject(all.error);
      all.onsuccess = () => {
        database.close();
        resolve([...older, ...new Set(all.result.map((key) => key[0]))]);
      };
    };
  });`);
}

export const card = 'aside .grid > button';
export const menuItem = '[role="menuitem"]';
export const dialogButton = '[role="alertdialog"] button';

export interface CardSeen {
  title: string;
  invitation: boolean;
}

/** The sidebar's cards in order, once the first list has answered. */
export async function sidebarCards(driver: JourneyDriver): Promise<CardSeen[]> {
  await driver.waitGone('[data-card-placeholder]');
  return driver.script<CardSeen[]>(
    `return [...document.querySelectorAll(arguments[0])].map((card) => ({
       title: (card.querySelector('p.font-display')?.textContent ?? '').trim(),
       invitation: card.querySelector('[role="button"]') !== null,
     }));`,
    card,
  );
}

/** Opens the card's menu with a right click and chooses an item. */
export async function chooseFromCardMenu(
  driver: JourneyDriver,
  title: string,
  item: string,
): Promise<void> {
  await driver.contextClick(card, title);
  await driver.click(menuItem, item);
}

/** The CSS selector of the card whose text holds `title`, by its place in the grid. */
export async function cardWith(driver: JourneyDriver, title: string): Promise<string> {
  const index = await driver.script<number>(
    `return [...document.querySelectorAll(arguments[0])]
       .findIndex((card) => (card.textContent ?? '').includes(arguments[1]));`,
    card,
    title,
  );
  if (index < 0) throw new Error(`no card ${title}`);
  return `aside .grid > :nth-child(${index + 1})`;
}
