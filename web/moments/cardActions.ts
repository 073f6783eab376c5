// What the card menu and the invitation cards do, without React: each action asks first when
// it needs to, changes the list at once where the change is sure, makes the call, and tells
// the person how it went. A refused change is undone by reading the list again.
import type { Moment } from '../backend/records.ts';
import type { ConfirmOptions } from '../kit/dialogStore.ts';
import { failureText } from '../backend/failures.ts';
import type { ListingStore } from './listingStore.ts';
import type { MomentActions } from './momentSource.ts';

/** The words of the card actions, given by the view that offers them. */
export interface CardActionTexts {
  errorTitle: string;
  privateMoment: { title: string; message: string };
  report: ConfirmOptions;
  reported: { title: string; message: string };
  block: ConfirmOptions;
  deleteOwn: ConfirmOptions;
  removeShared: ConfirmOptions;
  blockInviter: (inviterName: string) => ConfirmOptions;
  blockFailedTitle: string;
}

export interface CardDialogs {
  confirm: (options: ConfirmOptions) => Promise<boolean>;
  alert: (title: string, message: string) => Promise<void>;
}

export interface CardActionsDeps {
  userId: string;
  actions: MomentActions;
  store: ListingStore;
  dialogs: CardDialogs;
  texts: CardActionTexts;
  /** Opens the share panel of a moment that may be shared. */
  openShare: (moment: Moment) => void;
  /** A card left the list through one of these actions. */
  removed?: (momentId: string) => void;
}

interface Step<T> {
  /** Asked first; nothing happens unless it is confirmed. */
  question?: ConfirmOptions;
  /** Done once confirmed, before the call: the change the list shows at once. */
  before?: () => void;
  call: () => Promise<T>;
  /** The title of the alert that names a failure. */
  failureTitle?: string;
  /** After a failure the list is read again, so that a change shown at once is undone. */
  reloadOnFailure?: boolean;
}

type Outcome<T> = { done: true; value: T } | { done: false };

export class CardActions {
  constructor(private readonly deps: CardActionsDeps) {}

  owns(moment: Moment): boolean {
    return moment.user_id === this.deps.userId;
  }

  /** Only the owner, or anyone for a public moment, opens the share panel. */
  share(moment: Moment): void {
    if (this.owns(moment) || moment.is_public) {
      this.deps.openShare(moment);
      return;
    }
    const { title, message } = this.deps.texts.privateMoment;
    void this.deps.dialogs.alert(title, message);
  }

  archive(moment: Moment): Promise<unknown> {
    return this.run({
      before: () => this.remove(moment.id),
      call: () => this.deps.actions.archive(moment),
      reloadOnFailure: true,
    });
  }

  async duplicate(moment: Moment): Promise<void> {
    const copy = await this.run({
      call: () => this.deps.actions.duplicate(moment.id),
      reloadOnFailure: true,
    });
    if (copy.done) this.deps.store.add(copy.value, true);
  }

  async report(moment: Moment): Promise<void> {
    const { texts } = this.deps;
    const reported = await this.run({
      question: texts.report,
      call: () => this.deps.actions.report(moment),
    });
    if (reported.done) void this.deps.dialogs.alert(texts.reported.title, texts.reported.message);
  }

  /** Blocks the moment's owner; the list is read again, since their moments leave it. */
  block(moment: Moment): Promise<void> {
    return this.blockPerson(moment.user_id, this.deps.texts.block, {
      reloadOnFailure: true,
    });
  }

  /** Deletes the person's own moment; someone else's moment is only left. */
  delete(moment: Moment): Promise<unknown> {
    const { texts } = this.deps;
    return this.run({
      question: this.owns(moment) ? texts.deleteOwn : texts.removeShared,
      before: () => this.remove(moment.id),
      call: () => this.deps.actions.remove(moment),
      reloadOnFailure: true,
    });
  }

  async acceptInvitation(momentId: string): Promise<void> {
    const accepted = await this.run({ call: () => this.deps.actions.acceptInvite(momentId) });
    if (accepted.done) await this.deps.store.reload();
  }

  async declineInvitation(momentId: string): Promise<void> {
    const invite = this.deps.store.invite(momentId);
    const declined = await this.run({ call: () => this.deps.actions.declineInvite(momentId) });
    if (!declined.done) return;
    this.remove(momentId);
    // The card is gone already; the question about the inviter is not part of declining.
    if (invite?.invited_by) {
      void this.blockPerson(invite.invited_by, this.deps.texts.blockInviter(invite.inviter_name), {
        failureTitle: this.deps.texts.blockFailedTitle,
      });
    }
  }

  /** The people of a listed moment, read again after the share panel changed them. */
  reloadPeople(momentId: string): void {
    const moment = this.deps.store.moment(momentId);
    if (!moment) return;
    this.deps.actions.peopleOf(moment).then(
      (people) => this.deps.store.setPeople(momentId, people),
      () => undefined,
    );
  }

  private remove(momentId: string): void {
    this.deps.store.remove(momentId);
    this.deps.removed?.(momentId);
  }

  private async blockPerson(
    userId: string,
    question: ConfirmOptions,
    failure: Pick<Step<void>, 'failureTitle' | 'reloadOnFailure'>,
  ): Promise<void> {
    const blocked = await this.run({
      question,
      call: () => this.deps.actions.block(userId),
      ...failure,
    });
    if (blocked.done) await this.deps.store.reload();
  }

  private async run<T>(step: Step<T>): Promise<Outcome<T>> {
    const { dialogs, texts, store } = this.deps;
    if (step.question && !(await dialogs.confirm(step.question))) return { done: false };
    step.before?.();
    try {
      return { done: true, value: await step.call() };
    } catch (error) {
      void dialogs.alert(step.failureTitle ?? texts.errorTitle, failureText(error));
      if (step.reloadOnFailure) void store.reload();
      return { done: false };
    }
  }
}
