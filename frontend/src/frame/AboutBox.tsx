import { openDownloadPage, openMail, openSite } from '../bridge';
import { Icon } from '../icons';
import { translate } from '../language';
import { BrandMark, WorkspaceModal } from '../shared';
import { BUILD_TAG, VERSION } from '../version';
import type { UpdateView } from '../types/snapshot';

export function AboutBox({ update, onClose }: { update: UpdateView | null; onClose: () => void }) {
  return (
    <WorkspaceModal title={translate('O Vantrelu')} className="about-modal" bare onClose={onClose}>
      <BrandMark className="about-logo" size={72} />
      <p className="about-name">vantrel</p>
      <p className="about-slogan">Your log is yours.</p>
      <p className="about-lead">{translate('Nowoczesny logbook krótkofalarski, który należy do Ciebie.')}</p>
      <dl className="about-facts">
        <dt>{translate('Na Twoich urządzeniach')}</dt>
        <dd>{translate('Dziennik jest zapisany lokalnie, nie w cudzej chmurze.')}</dd>
        <dt>{translate('Bez konta')}</dt>
        <dd>{translate('Komputery łączą się ze sobą bezpośrednio.')}</dd>
      </dl>
      <div className="about-links">
        <button type="button" className="link" onClick={() => void openSite().catch(() => {})}>
          <Icon name="globe" /> WWW · {translate('vantrel.org')}
        </button>
        <button type="button" className="link" onClick={() => void openMail().catch(() => {})}>
          <span aria-hidden="true">✉</span> {translate('E-mail')} · {translate('kontakt@vantrel.org')}
        </button>
      </div>
      <p className="about-footer">
        {translate('Wersja')} <strong>{VERSION}</strong>
        {update?.newer && (
          <>
            {' '}
            <button type="button" className="link" onClick={() => void openDownloadPage().catch(() => {})}>
              {translate('· dostępna {0}', { 0: update.latest ?? '' })}
            </button>
          </>
        )}
        {BUILD_TAG && (
          <>
            {' '}
            {translate('· testowa')} <span className="about-build">{BUILD_TAG}</span>
          </>
        )}
      </p>
      <p className="about-credit">{translate('Zespół vantrel · SP9VTL')}</p>
      <p className="about-73">73!</p>
    </WorkspaceModal>
  );
}
