import { useRef, useState } from 'react';
import { openDownloadPage } from '../bridge';
import type { SyncBarProps } from '../devices/SyncBar';
import { SyncBar } from '../devices/SyncBar';
import { useDismiss } from '../dismiss';
import { formatNumber, translate, type LanguageCode } from '../language';
import { LogbookMenu } from '../logbooks/LogbookMenu';
import { LanguageMenu } from '../settings/LanguageMenu';
import { BrandMark } from '../shared';
import { VERSION } from '../version';
import { NAVIGATION, SECTION_TEXT, type Section } from './sections';
import { useStoreValue, type ValueStore } from '../operating/entryStore';
import type { Run } from '../api';
import type { Snapshot, UpdateView } from '../types/snapshot';

export interface TopBarProps {
  snapshot: Snapshot | null;
  section: Section;
  navigate: (target: Section) => void;
  // The logbook menu's gate and whether a form would lose changes on a switch.
  busy: boolean;
  // What the window is busy with, said beside the language ('' for nothing).
  busyNote?: string;
  run: Run;
  unsaved: boolean;
  // The operating entry's own unsaved typing, followed by the logbook menu itself.
  entryUnsaved: ValueStore<boolean>;
  update: UpdateView | null;
  sync: SyncBarProps;
  onAbout: () => void;
  onLanguage: (code: LanguageCode) => void;
}

// The bar across the top: the brand, the logbook, the sections with the "More" menu, the
// language, a newer version and synchronisation.
export function TopBar({ snapshot, section, navigate, busy, busyNote = '', run, unsaved, entryUnsaved, update, sync, onAbout, onLanguage }: TopBarProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const moreButton = useRef<HTMLButtonElement>(null);
  const moreRoot = useRef<HTMLDivElement>(null);
  const counts = snapshot?.counts ?? { active: 0, conflicts: 0, trash: 0 };

  useDismiss(menuOpen, moreRoot, (how) => {
    setMenuOpen(false);
    if (how === 'escape') moreButton.current?.focus();
  });

  const chooseMore = (action: () => void) => {
    setMenuOpen(false);
    action();
  };

  return (
    <header className="topbar">
      <div className="brand">
        <BrandMark size={28} />
        <div>
          <span className="brand-name">vantrel</span>
          <small className="brand-credit">{translate('od zespołu vantrel')}</small>
        </div>
      </div>
      {snapshot?.collection && (
        <div className="topbar-logbook">
          <FollowedLogbookMenu name={snapshot.logbook} busy={busy} run={run} unsaved={unsaved} entryUnsaved={entryUnsaved} />
        </div>
      )}
      <nav aria-label={translate('Główna nawigacja')}>
        {NAVIGATION.map((id) => (
          <button
            key={id}
            type="button"
            className={`nav-item${section === id ? ' active' : ''}`}
            aria-current={section === id ? 'page' : undefined}
            onClick={() => navigate(id)}
          >
            {translate(SECTION_TEXT[id].name)}
          </button>
        ))}
      </nav>
      <div className="more" ref={moreRoot}>
        <button
          ref={moreButton}
          type="button"
          className="more-summary"
          aria-expanded={menuOpen}
          aria-controls="more-navigation"
          onClick={() => setMenuOpen((open) => !open)}
        >
          {translate('Więcej')} <span aria-hidden="true">⌄</span>
        </button>
        {menuOpen && (
          <ul className="more-menu" id="more-navigation">
            <li>
              <button type="button" onClick={() => chooseMore(() => navigate('trash'))}>
                {translate('Kosz')}
                {counts.trash > 0 && <span className="nav-count">{formatNumber(counts.trash)}</span>}
              </button>
            </li>
            <li>
              <button type="button" onClick={() => chooseMore(() => navigate('conflicts'))}>
                {translate('Do rozstrzygnięcia')}
                {counts.conflicts > 0 && <span className="nav-count amber">{formatNumber(counts.conflicts)}</span>}
              </button>
            </li>
            <li role="separator" />
            <li>
              <button type="button" onClick={() => chooseMore(() => navigate('settings'))}>
                {translate('Ustawienia')}
              </button>
            </li>
            <li>
              <button
                type="button"
                onClick={() =>
                  chooseMore(() => {
                    moreButton.current?.focus();
                    onAbout();
                  })
                }
              >
                {translate('O Vantrelu')}{' '}
                <span className="menu-version" aria-hidden="true">
                  {VERSION}
                </span>
              </button>
            </li>
          </ul>
        )}
      </div>
      <div className="topbar-right">
        <span className="busy-note" role="status">
          {busyNote}
        </span>
        {update?.newer && (
          <button
            type="button"
            className="update-chip"
            title={translate('Otwiera stronę pobierania na vantrel.org')}
            onClick={() => void openDownloadPage().catch(() => {})}
          >
            {translate('Nowa wersja {0}', { 0: update.latest ?? '' })}
          </button>
        )}
        <SyncBar {...sync} />
        {/* Last, at the bar's edge: the sync status changing its words, or a new version being
            announced, moves nothing under the pointer on its way to the language. */}
        <LanguageMenu onChoose={onLanguage} />
      </div>
    </header>
  );
}

// The logbook menu, following the entry's unsaved typing itself.
function FollowedLogbookMenu({ entryUnsaved, unsaved, ...props }: Omit<Parameters<typeof LogbookMenu>[0], 'unsaved'> & { unsaved: boolean; entryUnsaved: ValueStore<boolean> }) {
  const typed = useStoreValue(entryUnsaved, (value) => value);
  return <LogbookMenu {...props} unsaved={unsaved || typed} />;
}
