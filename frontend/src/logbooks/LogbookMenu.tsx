import { useRef, useState, type FormEvent } from 'react';
import { addLogbook, deleteLogbook, errorText, logbookRemoval, logbooks, switchLogbook } from '../bridge';
import { useDismiss } from '../dismiss';
import { qsoCount, translate } from '../language';
import { Icon } from '../icons';
import type { Run } from '../api';
import type { LogbookInfo, LogbookRemoval } from '../types/logbooks';

export interface LogbookMenuProps {
  name: string;
  busy: boolean;
  run: Run;
  unsaved?: boolean;
  list?: () => Promise<LogbookInfo[]>;
  choose?: (id: string) => Promise<unknown>;
  add?: () => Promise<unknown>;
  removal?: (id: string) => Promise<LogbookRemoval>;
  remove?: (id: string, name: string) => Promise<unknown>;
}

type Mode =
  | { kind: 'list' }
  | { kind: 'rename'; value: string }
  | { kind: 'remove'; entry: LogbookInfo; cost: LogbookRemoval | null; typed: string };

const LIST: Mode = { kind: 'list' };

// The active logbook's name in the top bar, and the menu to switch, add, rename and remove.
export function LogbookMenu({
  name,
  busy,
  run,
  unsaved = false,
  list = logbooks,
  choose = switchLogbook,
  add = addLogbook,
  removal = logbookRemoval,
  remove = deleteLogbook,
}: LogbookMenuProps) {
  const [open, setOpen] = useState(false);
  const [mode, setMode] = useState<Mode>(LIST);
  const [books, setBooks] = useState<LogbookInfo[]>([]);
  const [working, setWorking] = useState(false);
  const [message, setMessage] = useState('');
  const root = useRef<HTMLDivElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  // The logbook whose removal cost is awaited; a late answer for another one is dropped.
  const removing = useRef<string | null>(null);

  const others = books.filter((b) => !b.active);
  const blocked = busy || working || unsaved;

  const readList = () =>
    list().then(
      (answer) => setBooks(answer),
      () => setBooks([]),
    );

  const close = (focusToggle = false) => {
    setOpen(false);
    setMode(LIST);
    removing.current = null;
    if (focusToggle) toggle.current?.focus();
  };

  useDismiss(open, root, (how) => close(how === 'escape'));

  const flip = () => {
    const opening = !open;
    setOpen(opening);
    setMode(LIST);
    setMessage('');
    removing.current = null;
    if (opening) void readList();
  };

  const pick = (id: string) => {
    setWorking(true);
    setMessage('');
    choose(id).catch((failure) => {
      setMessage(errorText(failure));
      setWorking(false);
    });
  };

  const addOne = () => {
    setWorking(true);
    setMessage('');
    add().catch((failure) => {
      setMessage(errorText(failure));
      setWorking(false);
    });
  };

  const startRemoval = (entry: LogbookInfo) => {
    setMessage('');
    setMode({ kind: 'remove', entry, cost: null, typed: '' });
    removing.current = entry.id;
    removal(entry.id).then(
      (cost) => {
        if (removing.current !== entry.id) return;
        setMode((m) => (m.kind === 'remove' && m.entry.id === entry.id ? { ...m, cost } : m));
      },
      (failure) => {
        if (removing.current === entry.id) setMessage(errorText(failure));
      },
    );
  };

  const submitRename = (event: FormEvent) => {
    event.preventDefault();
    if (mode.kind !== 'rename' || busy || !mode.value.trim()) return;
    run({ command: 'rename_logbook', name: mode.value.trim() }).then(
      () => close(true),
      () => {},
    );
  };

  const submitRemoval = (event: FormEvent) => {
    event.preventDefault();
    if (mode.kind !== 'remove' || !mode.cost) return;
    const { entry, typed } = mode;
    if (busy || working || typed.trim() !== (entry.name ?? '')) return;
    setWorking(true);
    setMessage('');
    remove(entry.id, typed).then(
      async () => {
        removing.current = null;
        await readList();
        setMode(LIST);
        setWorking(false);
      },
      (failure) => {
        setMessage(errorText(failure));
        setWorking(false);
      },
    );
  };

  const label = (entry: LogbookInfo) => entry.name ?? translate('Dziennik nieczytelny');

  return (
    <div className="logbook-menu-root" ref={root}>
      <button
        ref={toggle}
        type="button"
        className="logbook-button"
        aria-expanded={open}
        aria-controls="logbook-menu"
        aria-label={translate('Dziennik: {0}', { 0: name })}
        title={name}
        onClick={flip}
      >
        <span className="logbook-name">{name}</span>
        <span className="chevron" aria-hidden="true">
          ⌄
        </span>
      </button>
      {open && (
        <div className="logbook-menu" id="logbook-menu">
          {mode.kind === 'list' && (
            <>
              <h3>{translate('Dzienniki na tym komputerze')}</h3>
              <ul className="logbook-list">
                <li className="logbook-row current" aria-current="true">
                  <span aria-hidden="true">✓</span> <span className="logbook-label">{name}</span>{' '}
                  <span className="note">{translate('otwarty')}</span>
                </li>
                {others.map((entry) => (
                  <li key={entry.id} className="logbook-row">
                    <button
                      type="button"
                      className="logbook-pick"
                      disabled={blocked || entry.unreadable || entry.name === null}
                      onClick={() => pick(entry.id)}
                    >
                      <span className="logbook-label">{label(entry)}</span>{' '}
                      <span className="note">{translate('Otwórz')}</span>
                    </button>
                    <button
                      type="button"
                      className="logbook-delete"
                      aria-label={translate('Usuń dziennik {0}…', { 0: label(entry) })}
                      title={translate('Usuń dziennik {0}…', { 0: label(entry) })}
                      disabled={busy || working || entry.name === null}
                      onClick={() => startRemoval(entry)}
                    >
                      <Icon name="trash" />
                    </button>
                  </li>
                ))}
              </ul>
              {unsaved && others.length > 0 && (
                <p className="hint">
                  {translate('Najpierw zapisz albo wyczyść wpis — zmiana dziennika by go porzuciła.')}
                </p>
              )}
              <div className="logbook-actions">
                <button type="button" disabled={busy || working} onClick={() => setMode({ kind: 'rename', value: name })}>
                  {translate('Zmień nazwę')}
                </button>
                <button type="button" disabled={blocked} onClick={addOne}>
                  {translate('Dodaj dziennik…')}
                </button>
              </div>
              <p className="hint">
                {others.length > 0
                  ? translate('Każdy dziennik ma własne urządzenia i synchronizację. Nic nie przechodzi między nimi.')
                  : translate(
                      'Masz jeden dziennik. Kolejny zakłada się wtedy, gdy dane należą do kogoś innego — na przykład dla stacji klubowej.',
                    )}
              </p>
            </>
          )}
          {mode.kind === 'rename' && (
            <form className="logbook-rename" onSubmit={submitRename}>
              <label>
                {translate('Nazwa dziennika')}
                <input
                  autoFocus
                  maxLength={64}
                  value={mode.value}
                  onChange={(e) => setMode({ kind: 'rename', value: e.target.value })}
                />
              </label>
              <p className="hint">{translate('Zmieni się na wszystkich urządzeniach tego dziennika.')}</p>
              <div className="logbook-actions">
                <button type="button" onClick={() => setMode(LIST)}>
                  {translate('Anuluj')}
                </button>
                <button type="submit" className="primary" disabled={busy || !mode.value.trim()}>
                  {translate('Zapisz')}
                </button>
              </div>
            </form>
          )}
          {mode.kind === 'remove' && (
            <form className="logbook-removal" onSubmit={submitRemoval}>
              <h3>{translate('Usunięcie z tego komputera')}</h3>
              <p>
                <strong>{mode.entry.name}</strong>
              </p>
              {!mode.cost && !message && <p className="muted">{translate('Sprawdzanie…')}</p>}
              {mode.cost && <RemovalCost cost={mode.cost} />}
              <label>
                {translate('Wpisz nazwę dziennika, aby potwierdzić')}
                <input
                  autoFocus
                  maxLength={64}
                  value={mode.typed}
                  onChange={(e) => {
                    const typed = e.target.value;
                    setMode((m) => (m.kind === 'remove' ? { ...m, typed } : m));
                  }}
                />
              </label>
              <div className="logbook-actions">
                <button
                  type="button"
                  onClick={() => {
                    removing.current = null;
                    setMode(LIST);
                  }}
                >
                  {translate('Anuluj')}
                </button>
                <button
                  type="submit"
                  className="danger"
                  disabled={busy || working || !mode.cost || mode.typed.trim() !== (mode.entry.name ?? '')}
                >
                  {translate('Usuń z tego komputera')}
                </button>
              </div>
            </form>
          )}
          {message && (
            <p className="error" role="alert">
              {message}
            </p>
          )}
        </div>
      )}
    </div>
  );
}

function RemovalCost({ cost }: { cost: LogbookRemoval }) {
  return (
    <ul className="logbook-cost">
      <li>
        {translate('{0}, klucze i ustawienia tego dziennika znikną z tego komputera.', {
          0: qsoCount(cost.contacts),
        })}
      </li>
      {cost.devices === 0 ? (
        <li className="logbook-cost-warning">
          {translate(
            'To jedyne urządzenie tego dziennika: łączności przepadną bezpowrotnie. Jeśli chcesz je zachować, najpierw otwórz ten dziennik i wyeksportuj ADIF.',
          )}
        </li>
      ) : cost.elsewhere ? (
        <li>{translate('Dziennik zostaje na innych urządzeniach ({0}).', { 0: cost.devices })}</li>
      ) : (
        <li className="logbook-cost-warning">
          {translate(
            'Żadne inne urządzenie nie potwierdziło, że ma wszystko — część łączności może istnieć tylko tutaj. Najpierw otwórz ten dziennik i go zsynchronizuj.',
          )}
        </li>
      )}
      {cost.holds_key && cost.devices > 0 && (
        <li className="logbook-cost-warning">
          {translate(
            'Ten komputer wpuszcza nowe urządzenia do tego dziennika. Po usunięciu zrobi to tylko komputer odtworzony z pakietu odzyskiwania.',
          )}
        </li>
      )}
    </ul>
  );
}

export interface OtherLogbooksListProps {
  logbooks: LogbookInfo[];
  busy: boolean;
  choose?: (id: string) => Promise<unknown>;
}

// The way back from a new logbook that has not been set up.
export function OtherLogbooksList({ logbooks: books, busy, choose = switchLogbook }: OtherLogbooksListProps) {
  const [leaving, setLeaving] = useState(false);
  const [message, setMessage] = useState('');
  const back = (id: string) => {
    setLeaving(true);
    setMessage('');
    choose(id).catch((failure) => {
      setMessage(errorText(failure));
      setLeaving(false);
    });
  };
  return (
    <div className="logbook-return" role="note">
      <p>
        <strong>{translate('Kolejny dziennik na tym komputerze.')}</strong>{' '}
        {translate(
          'Ma własne urządzenia i synchronizację; Twoje dotychczasowe dzienniki zostają, jak są. Jeśli się rozmyślisz, wróć — ten nowy zniknie.',
        )}
      </p>
      <div className="logbook-return-actions">
        {books.map((book) => (
          <button key={book.id} type="button" disabled={busy || leaving} onClick={() => back(book.id)}>
            {translate('← Wróć do: {0}', { 0: book.name ?? '' })}
          </button>
        ))}
      </div>
      {message && (
        <p className="error" role="alert">
          {message}
        </p>
      )}
    </div>
  );
}
