export const versionText = "0.1.0 · RC 2";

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
