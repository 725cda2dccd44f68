// The eQSL tab of the confirmation dialog: sending what eQSL has not had yet, and reading the
// eQSL inbox. Both share one busy state; after either, accounts and the waiting count reload.
import { useEffect, useRef, useState } from 'react';
import { errorText, readPastGate } from '../bridge';
import { formatNumber, plural, translate } from '../language';
import { PanelLines, textRecords } from './accounts';
import { FoldedList, SHOWN_ROWS } from './lists';
import { countOf, listOf, ReceiveCounts, useLive, whenText } from './replies';
import type { MethodPanelProps } from './methodPanel';
import type { AnyExclusiveRequest } from '../api';
import type { EqslReceiveReport, EqslSendReport } from '../types/confirmations';

const count = countOf;
const rows = listOf;

function readSend(reply: unknown): EqslSendReport {
  const r = (reply ?? {}) as Record<string, unknown>;
  return { added: count(r.added), duplicates: count(r.duplicates), other_station: count(r.other_station), rejected: rows(r.rejected) };
}

function readReceive(reply: unknown): EqslReceiveReport {
  const r = (reply ?? {}) as Record<string, unknown>;
  return { cards: count(r.cards), confirmed: count(r.confirmed), already: count(r.already), unpaired: rows(r.unpaired), loose: rows(r.loose) };
}

const when = whenText;

type Side = 'send' | 'receive';

export function EqslMethodPanel({ scope, run, onSettings }: MethodPanelProps) {
  const [accounts, setAccounts] = useState<Array<{ user: string; nickname: string }> | null>(null);
  const [waiting, setWaiting] = useState<number | null>(null);
  const [busy, setBusy] = useState<Side | null>(null);
  const [sent, setSent] = useState<EqslSendReport | null>(null);
  const [received, setReceived] = useState<EqslReceiveReport | null>(null);
  const [sendError, setSendError] = useState('');
  const [receiveError, setReceiveError] = useState('');
  const [reload, setReload] = useState(0);
  const live = useLive();
  const running = useRef(false);

  useEffect(() => {
    Promise.all([readPastGate({ command: 'eqsl_accounts' }), readPastGate({ command: 'eqsl_waiting' })])
      .then(([list, state]) => {
        if (!live.current) return;
        setAccounts(textRecords(list, ['user', 'nickname'] as const));
        setWaiting(count((state as { waiting?: unknown } | null)?.waiting));
      })
      .catch((failure) => {
        if (live.current) setSendError(errorText(failure));
      });
  }, [live, reload]);

  const act = async (side: Side, request: AnyExclusiveRequest) => {
    if (running.current) return;
    running.current = true;
    const setError = side === 'send' ? setSendError : setReceiveError;
    setBusy(side);
    setError('');
    if (side === 'send') setSent(null);
    else setReceived(null);
    try {
      const reply = await run(request);
      if (!live.current) return;
      if (side === 'send') setSent(readSend(reply));
      else setReceived(readReceive(reply));
    } catch (failure) {
      if (live.current) setError(errorText(failure));
    } finally {
      running.current = false;
      if (live.current) {
        setBusy(null);
        setReload((n) => n + 1);
      }
    }
  };

  if (accounts !== null && accounts.length === 0)
    return (
      <section className="service-card eqsl-none">
        <p className="hint">
          {translate('Nie ma jeszcze konta eQSL na tym komputerze.')}{' '}
          <button type="button" className="link" onClick={onSettings}>
            {translate('Dodaj je w Ustawieniach')}
          </button>
        </p>
      </section>
    );

  const waitingCount = waiting ?? 0;
  return (
    <>
      <section className="service-card eqsl-send">
        <h3>{translate('Wysyłanie do eQSL')}</h3>
        {accounts !== null && (
          <p>
            {translate('Konto eQSL: {0}', {
              0: accounts.map((a) => (a.nickname ? `${a.user} · QTH ${a.nickname}` : a.user)).join(', '),
            })}
          </p>
        )}
        <div className="service-actions">
          {scope && (
            <button
              type="button"
              className="primary"
              disabled={busy !== null}
              onClick={() => void act('send', { command: 'eqsl_send', selection: scope.selection })}
            >
              {translate('Wyślij zaznaczone ({0})', { 0: formatNumber(scope.count) })}
            </button>
          )}
          <button
            type="button"
            className={scope ? '' : 'primary'}
            disabled={busy !== null || waitingCount === 0}
            onClick={() => void act('send', { command: 'eqsl_send' })}
          >
            {translate('Wyślij wszystkie niewysłane ({0})', { 0: formatNumber(waitingCount) })}
          </button>
        </div>
        <p className="hint">
          {translate(
            'Idą tylko łączności, których eQSL jeszcze nie dostał, i tylko ze znaku, który ma tu konto. Wysłane dostają znacznik „eQSL wysłane” z datą — także na innych urządzeniach, więc nic nie pójdzie dwa razy.',
          )}
        </p>
        {busy === 'send' && (
          <p className="hint" role="status">
            {translate('Wysyłanie do eQSL…')}
          </p>
        )}
        <PanelLines error={sendError} />
        {sent && (
          <ul className="service-results" aria-label={translate('Wynik wysyłki do eQSL')}>
            <li>
              {translate('Przyjęte przez eQSL')}: <b>{formatNumber(sent.added)}</b>
            </li>
            {sent.duplicates > 0 && (
              <li>
                {translate('eQSL już je miał')}: <b>{formatNumber(sent.duplicates)}</b>
              </li>
            )}
            {sent.other_station > 0 && (
              <li>
                {translate('Inny znak stacji, bez konta eQSL')}: <b>{formatNumber(sent.other_station)}</b>
              </li>
            )}
            {sent.rejected.map((row, i) => (
              <li key={`${row.id}-${i}`} className="error">
                <b>{row.call}</b> {row.reason}
              </li>
            ))}
          </ul>
        )}
      </section>
      <section className="service-card eqsl-inbox">
        <h3>{translate('Potwierdzenia z eQSL')}</h3>
        <p className="hint">
          {translate(
            'Czyta Twoją skrzynkę w eQSL — karty, które przysłali korespondenci — i oznacza pasujące łączności jako potwierdzone przez eQSL. Para to ten sam znak, pasmo i emisja, czas do 30 minut różnicy. Do logu nic nie dopisuje.',
          )}
        </p>
        <div className="service-actions">
          <button type="button" disabled={busy !== null} onClick={() => void act('receive', { command: 'eqsl_receive' })}>
            {translate('Pobierz potwierdzenia z eQSL')}
          </button>
          {busy === 'receive' && (
            <span className="hint" role="status">
              {translate('Pobieranie skrzynki eQSL… Przy wielu kartach to chwila.')}
            </span>
          )}
        </div>
        <PanelLines error={receiveError} />
        {received && <InboxReport result={received} />}
      </section>
    </>
  );
}

function InboxReport({ result }: { result: EqslReceiveReport }) {
  const { unpaired, loose } = result;
  return (
    <>
      <ReceiveCounts
        lead={translate('W skrzynce eQSL: {0}.', { 0: plural(result.cards, 'karta', 'karty', 'kart') })}
        confirmed={result.confirmed}
        loose={loose.length}
        already={result.already}
        unpaired={unpaired.length}
      />
      {unpaired.length > 0 && (
        <FoldedList
          title={translate('Karty bez pary w logu ({0})', { 0: formatNumber(unpaired.length) })}
          hint={translate(
            'Zwykle różni się pasmo, emisja albo godzina. Jeśli to ta łączność, popraw ją albo oznacz ręcznie: zaznacz ją w Dzienniku → Potwierdzenia → Ręcznie.',
          )}
          lines={unpaired.slice(0, SHOWN_ROWS).map((row) => `${row.call} · ${when(row.start_utc, row.band, row.mode)}`)}
          hidden={Math.max(0, unpaired.length - SHOWN_ROWS)}
        />
      )}
      {loose.length > 0 && (
        <FoldedList
          title={translate('Sparowane bez /P ({0})', { 0: formatNumber(loose.length) })}
          hint={translate(
            'Znak na karcie różni się od zapisanego w logu tylko dodatkiem, np. /P. W Twoim logu te łączności są już potwierdzone, ale w samym eQSL karta zostaje niesparowana — eQSL porównuje znaki dosłownie. Żeby sparował, korespondent powinien wysłać kartę z konta ze znakiem z eteru (np. SO8JRE/P).',
          )}
          lines={loose
            .slice(0, SHOWN_ROWS)
            .map((row) => `${row.logged_call} ← ${row.card_call} · ${when(row.start_utc, row.band, row.mode)}`)}
          hidden={Math.max(0, loose.length - SHOWN_ROWS)}
        />
      )}
    </>
  );
}
