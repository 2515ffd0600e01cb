export const versionText = __ZELK_VERSION_TEXT__;

export function BottomNote({ working }: { working: boolean }) {
  return (
    <div className="bottom-note">
      <span>
        <span className="status-dot" />
        {working ? "Working locally" : "Local files only"}
      </span>
      <span>{versionText}</span>
    </div>
  );
}
